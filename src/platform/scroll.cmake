# Scrolling capture's desktop: frames, injected input, pointer, activation, stop keys.
lv_library(platform_scroll
  SOURCES linux/scroll_xcb.cpp
  LIBS lv::core lv::platform lv::platform_capture lv::platform_snapshot
  PRIVATE_LIBS lv::platform_xcb dep::xcb)
