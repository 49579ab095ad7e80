# The HTTPS client of the feedback reports (libcurl).
lv_library(platform_https SOURCES linux/https_curl.cpp LIBS lv::core PRIVATE_LIBS dep::curl)
