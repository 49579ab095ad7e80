# Command transport figures: round trip of an empty command, throughput of a 33 MB raw body, and
# the main loop's longest stall during large calls (a refused 100 MB settings record among them).
# Needs a display: xvfb-run -a build/bench/webview_bench
lv_bench(webview_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/webview/ipc_bench.cpp
  LIBS lv::webview lv::commands lv::settings lv::test_support dep::gtk)
