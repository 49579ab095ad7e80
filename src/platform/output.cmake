# Capture output's platform facilities: clipboard, trash, open and reveal, sound, the
# compositing check of the capture flash, and the installed fonts (fontconfig).
lv_library(platform_output
  SOURCES linux/clipboard_gtk.cpp linux/trash_gio.cpp
          linux/opener_gio.cpp linux/sound_gst.cpp linux/compositing_gdk.cpp linux/fonts_fontconfig.cpp
  LIBS lv::core lv::runtime
  PRIVATE_LIBS dep::gtk dep::glib dep::gst)
