# The X helper layer every XCB user of the platform layer shares: the connection, replies and
# errors that free themselves, checked requests, the bounded property reader with the EWMH and
# ICCCM reads over it.
lv_library(platform_xcb SOURCES linux/x_reply.cpp linux/x_connection.cpp linux/x_props.cpp LIBS lv::core dep::xcb)
