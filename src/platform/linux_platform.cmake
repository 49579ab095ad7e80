# The whole Linux platform in one object (platform/linux/linux_platform.h): only the
# program's assembly links it; areas link the interfaces.
lv_library(platform_linux
  SOURCES linux/linux_platform.cpp
  LIBS lv::platform lv::core
  PRIVATE_LIBS lv::platform_app lv::platform_capture lv::platform_dialog_gtk lv::platform_https
               lv::platform_ocr lv::platform_output lv::platform_recording lv::platform_message
               lv::platform_record lv::platform_scroll lv::platform_snapshot)
