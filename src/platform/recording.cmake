# The recording encoders' back-ends: giflib, libswscale, FFmpeg's MP4 writing, the hardware
# encoder probe (libva) and the GPU vendor; the hardware notice's GTK message box.
lv_library(platform_recording
  SOURCES linux/gif_giflib.cpp linux/scale_swscale.cpp linux/mp4_ffmpeg.cpp linux/gpu_linux.cpp
  LIBS lv::core
  PRIVATE_LIBS dep::av dep::gif dep::va ${CMAKE_DL_LIBS})
lv_library(platform_message SOURCES linux/message_gtk.cpp LIBS lv::core lv::runtime dep::gtk)
# What a recording reads from the desktop: frames (XCB, MIT-SHM, Composite, XFixes), the
# default sink's sound (PulseAudio) and free space.
lv_library(platform_record
  SOURCES linux/record_xcb.cpp linux/audio_pulse.cpp
  LIBS lv::core lv::platform_snapshot
  PRIVATE_LIBS lv::platform_xcb dep::xcb dep::pulse)
