# The HTTPS client of the feedback reports and the update check: the program side of
# lumivane-net.so, which holds the libcurl client (loaded by the first request, so a start
# never relocates libcurl, OpenSSL, GnuTLS, LDAP, libssh2 and the rest of its chain).
lv_library(platform_https SOURCES linux/net_loader.cpp LIBS lv::core lv::platform_modules)
lv_module(lumivane_net FILE lumivane-net
  SOURCES linux/net_module.cpp linux/https_curl.cpp linux/module_host_shim.cpp
  LIBS dep::curl spdlog::spdlog fmt::fmt Threads::Threads)
add_dependencies(lv_platform_https lumivane_net)
