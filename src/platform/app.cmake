# The application shell's platform facilities: single instance, tray, global shortcuts,
# auto-start, the toolkit's loop and monitors.
lv_library(platform_app
  SOURCES linux/single_instance_unix.cpp linux/autostart_xdg.cpp linux/hotkeys_x11.cpp
          linux/tray_sni.cpp linux/toolkit_gtk.cpp
  LIBS lv::core
  PRIVATE_LIBS dep::glib dep::gtk dep::x11 dep::dbusmenu)
