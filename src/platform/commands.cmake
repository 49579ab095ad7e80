# Dialogs of the command layer: the interface with its holder, and the GTK folder picker.
lv_library(platform_dialog SOURCES dialog.cpp LIBS lv::core)
lv_library(platform_dialog_gtk SOURCES linux/dialog_gtk.cpp
  LIBS lv::platform_dialog lv::runtime dep::gtk)
