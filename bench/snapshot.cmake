# Screen snapshot: MIT-SHM against GetImage, BGRX->RGBA, JPEG of the snapshot. The copies
# need a display (run under xvfb-run with the screen size to measure).
lv_bench(snapshot_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/snapshot_bench.cpp LIBS lv::snapshot dep::x11)
