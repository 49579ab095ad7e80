# Capture commands' platform facility: the one-shot image of a foreign window.
lv_library(platform_capture
  SOURCES linux/window_grab_xcomposite.cpp
  LIBS lv::core
  PRIVATE_LIBS lv::platform_xcb dep::xcb)
