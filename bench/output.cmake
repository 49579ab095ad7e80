# Capture output: PNG encoding of screen content with the chosen settings against libpng at
# its default level with adaptive filtering, on synthetic screens (output_bench) and on the
# real screens of shared/bench-images (png_bench, run through bench/png_encode.sh).
if(TARGET lv::output)
  lv_bench(output_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/output/output_bench.cpp
    LIBS lv::output dep::png)
  target_include_directories(output_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_executable(png_bench ${CMAKE_CURRENT_LIST_DIR}/output/png_bench.cpp)
  target_link_libraries(png_bench PRIVATE lv::output dep::png)
  target_include_directories(png_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(png_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # shared/ lies beside the clone (or two levels up from a work tree).
  set(lv_png_bench_images ${PROJECT_SOURCE_DIR}/../shared/bench-images)
  if(NOT EXISTS ${lv_png_bench_images} AND EXISTS ${PROJECT_SOURCE_DIR}/../../shared/bench-images)
    set(lv_png_bench_images ${PROJECT_SOURCE_DIR}/../../shared/bench-images)
  endif()
  target_compile_definitions(png_bench PRIVATE LV_BENCH_IMAGES="${lv_png_bench_images}")
endif()
