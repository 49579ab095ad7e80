# The recording encoders' back-ends: giflib, the hardware encoder probe and the GPU vendor,
# and the program side of lumivane-media.so, which holds what needs FFmpeg (libswscale, the
# MP4 writer, the encoder list), libva or PulseAudio (the system sound's stream): the module
# is loaded on first use, so a start never relocates those libraries; the hardware notice's
# GTK message box.
lv_library(platform_recording
  SOURCES linux/gif_giflib.cpp linux/gpu_linux.cpp linux/media_loader.cpp
  LIBS lv::core lv::platform_modules
  PRIVATE_LIBS dep::gif ${CMAKE_DL_LIBS})
lv_module(lumivane_media FILE lumivane-media
  SOURCES linux/media_module.cpp linux/mp4_ffmpeg.cpp linux/scale_swscale.cpp linux/hw_encoders_va.cpp
          linux/audio_pulse.cpp linux/module_host_shim.cpp
  LIBS dep::av dep::va dep::pulse spdlog::spdlog fmt::fmt Threads::Threads)
# Whatever loads the recording back-ends has the module built.
add_dependencies(lv_platform_recording lumivane_media)
lv_library(platform_message SOURCES linux/message_gtk.cpp LIBS lv::core lv::runtime dep::gtk)
# What a recording reads from the desktop: frames (XCB, MIT-SHM, Composite, XFixes) and free
# space; the default sink's sound comes through the media module (platform_recording).
lv_library(platform_record
  SOURCES linux/record_xcb.cpp linux/free_space_statvfs.cpp
  LIBS lv::core lv::platform_snapshot lv::platform_recording
  PRIVATE_LIBS lv::platform_xcb dep::xcb)
