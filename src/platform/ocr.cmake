# Text recognition: Tesseract engines and Leptonica decoding.
lv_library(platform_ocr
  SOURCES ocr_languages.cpp linux/ocr_tesseract.cpp
  LIBS lv::core lv::imaging
  PRIVATE_LIBS dep::tesseract gomp)
