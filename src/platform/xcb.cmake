# The X helpers every XCB user of the platform layer shares: replies, error texts.
lv_library(platform_xcb SOURCES linux/xcb_util.cpp LIBS dep::xcb)
