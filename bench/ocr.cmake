# Text recognition: ocr_recognize_png on screen crops from shared/bench-images and on
# rendered Korean and mixed text, beside the `tesseract` command on the same prepared images.
if(TARGET lv::ocr)
  pkg_check_modules(LVPKG_bench_pangocairo REQUIRED IMPORTED_TARGET pangocairo)
  lv_bench(ocr_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ocr/ocr_bench.cpp
    LIBS lv::ocr PkgConfig::LVPKG_bench_pangocairo)
  target_include_directories(ocr_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(lv_ocr_bench_images ${PROJECT_SOURCE_DIR}/../shared/bench-images)
  if(NOT EXISTS ${lv_ocr_bench_images} AND EXISTS ${PROJECT_SOURCE_DIR}/../../shared/bench-images)
    set(lv_ocr_bench_images ${PROJECT_SOURCE_DIR}/../../shared/bench-images)
  endif()
  target_compile_definitions(ocr_bench PRIVATE LV_BENCH_IMAGES="${lv_ocr_bench_images}")
endif()
