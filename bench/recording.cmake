# Recording encoders on generated 1080p30 screen sequences built from the real screen images
# in shared/bench-images: the GIF encoder against ffmpeg's palettegen/paletteuse, the MP4
# encoder against the ffmpeg command with the same libx264 settings. Needs the `ffmpeg`
# command (apt-get install ffmpeg); runs on 2 cores unless LV_BENCH_CORES says otherwise.
# One capture tick of a whole monitor, MIT-SHM against GetImage, on Xvfb screens of 1920x1080
# and 3840x2160: bench/capture_tick.sh.
# A whole-screen MP4 recording with sound through the program's own road beside
# ffmpeg -f x11grab -f pulse, on all cores and on 2: bench/recording_road.sh.
if(TARGET lv::recording)
  lv_bench(recording_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording/recording_bench.cpp
    LIBS lv::recording lv::imaging dep::gif)
  target_include_directories(recording_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # shared/ lies beside the clone (or two levels up from a work tree); LV_BENCH_IMAGES overrides.
  set(lv_bench_images ${PROJECT_SOURCE_DIR}/../shared/bench-images)
  if(NOT EXISTS ${lv_bench_images} AND EXISTS ${PROJECT_SOURCE_DIR}/../../shared/bench-images)
    set(lv_bench_images ${PROJECT_SOURCE_DIR}/../../shared/bench-images)
  endif()
  target_compile_definitions(recording_bench PRIVATE LV_BENCH_IMAGES="${lv_bench_images}")
  add_executable(capture_tick_bench ${CMAKE_CURRENT_LIST_DIR}/recording/capture_tick_bench.cpp)
  target_link_libraries(capture_tick_bench PRIVATE lv::recording lv::platform_record lv::imaging dep::xcb)
  target_compile_definitions(capture_tick_bench PRIVATE LV_BENCH_IMAGES="${lv_bench_images}")
  set_target_properties(capture_tick_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
