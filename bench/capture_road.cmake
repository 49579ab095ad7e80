# The capture road end to end: shortcut to overlay on screen, measured from the X server's
# side (bench/capture_road.sh runs it against the program and, when installed, flameshot),
# and shortcut to the saved file of an instant save (bench/save_road.sh, beside scrot).
add_executable(overlay_latency ${CMAKE_CURRENT_SOURCE_DIR}/overlay_latency.cpp)
target_link_libraries(overlay_latency PRIVATE dep::x11_test)
set_target_properties(overlay_latency PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_executable(save_latency ${CMAKE_CURRENT_SOURCE_DIR}/save_latency.cpp)
target_link_libraries(save_latency PRIVATE dep::x11_test)
set_target_properties(save_latency PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
