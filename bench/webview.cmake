# Command transport figures: round trip of an empty command, throughput of a 33 MB raw body.
# Needs a display: xvfb-run -a build/bench/webview_bench
lv_bench(webview_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/webview/ipc_bench.cpp
  LIBS lv::webview lv::commands lv::test_support dep::gtk)
