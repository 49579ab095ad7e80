# The capture library: indexing, listing, search and clean-up selection on large libraries.
if(TARGET lv::archive)
  lv_bench(archive_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive/archive_bench.cpp LIBS lv::archive)
  lv_bench(search_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive/search_bench.cpp LIBS lv::archive)
endif()
