# The application shell's platform facilities: single instance, tray, global shortcuts,
# auto-start, the toolkit's loop and monitors (our windows' X side through platform_gdk_x11).
lv_library(platform_app
  SOURCES linux/single_instance_unix.cpp linux/autostart_xdg.cpp linux/hotkeys_x11.cpp
          linux/tray_sni.cpp linux/toolkit_gtk.cpp
  LIBS lv::core
  PRIVATE_LIBS lv::platform_gdk_x11 dep::glib dep::gtk dep::x11 dep::dbusmenu)
