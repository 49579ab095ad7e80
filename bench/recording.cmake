# Recording encoders on generated 1080p30 screen sequences built from the real screen images
# in shared/bench-images: the GIF encoder against ffmpeg's palettegen/paletteuse, the MP4
# encoder against the ffmpeg command with the same libx264 settings. Needs the `ffmpeg`
# command (apt-get install ffmpeg); runs on 2 cores unless LV_BENCH_CORES says otherwise.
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
endif()
