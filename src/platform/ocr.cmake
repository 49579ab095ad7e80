# Text recognition: the process's platform and the program side of lumivane-ocr.so, which
# holds the Tesseract engines and Leptonica decoding (loaded by the first recognition, so a
# start never relocates Tesseract, Leptonica and the OpenMP runtime).
lv_library(platform_ocr
  SOURCES ocr_languages.cpp linux/ocr_loader.cpp
  LIBS lv::core lv::imaging lv::platform_modules)
lv_module(lumivane_ocr FILE lumivane-ocr
  SOURCES linux/ocr_tesseract.cpp ocr_languages.cpp linux/module_host_shim.cpp
  LIBS dep::tesseract gomp spdlog::spdlog fmt::fmt Threads::Threads)
add_dependencies(lv_platform_ocr lumivane_ocr)
