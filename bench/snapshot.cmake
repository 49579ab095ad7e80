# Screen snapshot: MIT-SHM against GetImage, BGRX->RGBA, JPEG of the snapshot. The copies
# need a display (run under xvfb-run with the screen size to measure).
lv_bench(snapshot_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/snapshot_bench.cpp LIBS lv::snapshot lv::test_context dep::x11)
# The whole copy against XShmGetImage into a kept image (bench/screen_copy.sh: both sizes).
add_executable(screen_copy_bench ${CMAKE_CURRENT_SOURCE_DIR}/screen_copy_bench.cpp)
target_link_libraries(screen_copy_bench PRIVATE lv::snapshot lv::test_context dep::x11)
set_target_properties(screen_copy_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
