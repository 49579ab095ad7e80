# Capture output: PNG encoding of screen content with the chosen settings against libpng at
# its default level with adaptive filtering.
if(TARGET lv::output)
  lv_bench(output_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/output/output_bench.cpp
    LIBS lv::output dep::png)
endif()
