# Text recognition: ocr_recognize_png on the real screen crops of tests/ocr/screen_crops,
# beside the `tesseract` command on the same files: time ratio and character error rates.
if(TARGET lv::ocr)
  lv_bench(ocr_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ocr/ocr_bench.cpp LIBS lv::ocr)
  target_include_directories(ocr_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(ocr_bench PRIVATE LV_OCR_SCREEN_CROPS="${PROJECT_SOURCE_DIR}/tests/ocr/screen_crops")
endif()
