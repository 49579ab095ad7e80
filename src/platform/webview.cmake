# The web-view windows' X side: the program's own GTK windows on GDK's connection (ids,
# focus, the keyboard grab, shapes, compositor hints, backdrop pixmaps).
lv_library(platform_gdk_x11
  SOURCES linux/gdk_x11.cpp linux/gdk_x11_backdrop.cpp
  LIBS lv::core lv::platform dep::gtk
  PRIVATE_LIBS lv::platform_xcb dep::x11 dep::xi)
