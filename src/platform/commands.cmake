# The GTK dialogs (folder and file pickers, message boxes).
lv_library(platform_dialog_gtk SOURCES linux/dialog_gtk.cpp
  LIBS lv::platform lv::runtime dep::gtk)
