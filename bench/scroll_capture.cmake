# Scrolling capture: stitching against grabbing, and accuracy on the synthetic set.
if(TARGET lv::scroll_capture)
  lv_bench(scroll_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/scroll_capture/scroll_bench.cpp
    LIBS lv::scroll_capture lv::platform_scroll dep::xcb)
  target_include_directories(scroll_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
