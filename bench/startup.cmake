# Start-up: launch to main window mapped and to its page drawn, measured from the X server's
# side (bench/startup.sh runs the program, an older build of it and a bare web-view window).
add_executable(startup_probe ${CMAKE_CURRENT_SOURCE_DIR}/startup_probe.cpp)
target_link_libraries(startup_probe PRIVATE dep::x11_test)
set_target_properties(startup_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_executable(startup_baseline ${CMAKE_CURRENT_SOURCE_DIR}/startup_baseline.cpp)
target_link_libraries(startup_baseline PRIVATE lv::core lv::platform_app dep::gtk dep::webkit)
target_include_directories(startup_baseline PRIVATE ${PROJECT_SOURCE_DIR}/src)
set_target_properties(startup_baseline PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
