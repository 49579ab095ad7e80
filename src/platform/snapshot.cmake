# Screen copy, monitors, foreign windows and UI elements for the snapshot area.
lv_library(platform_snapshot
  SOURCES snapshot_services.cpp a11y_tree.cpp linux/screen_xcb.cpp
          linux/window_list_xcb.cpp linux/program_icon.cpp linux/elements_atspi.cpp
  LIBS lv::core lv::platform
  PRIVATE_LIBS lv::platform_xcb dep::xcb dep::atspi dep::glib dep::pixbuf)
