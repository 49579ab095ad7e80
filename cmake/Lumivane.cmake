# lv_library(<name> SOURCES ... LIBS ...): one static library per area, linked as lv::<name>.
function(lv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(lv_${name} STATIC ${A_SOURCES})
  add_library(lv::${name} ALIAS lv_${name})
  target_include_directories(lv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(lv_${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  # Every library but the embedded page's links lv::core, so it shares core's headers' settings.
  if(A_LIBS)
    lv_use_pch(lv_${name} lv_pch_src)
  endif()
endfunction()

# Precompiled headers. The heavy headers nearly every file includes (JSON, logging, formatting,
# the standard library; GoogleTest in tests/) are compiled once per build folder and reused by
# every library and test program. Off under ccache, which cannot cache a compilation that uses
# one without looser checks, and in the fuzz folder, whose clang refuses a reused header whose
# command line differs in any definition.
set(lv_pch_default ON)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" OR LV_FUZZ)
  set(lv_pch_default OFF)
endif()
option(LV_PCH "Compile the common heavy headers once and reuse them" ${lv_pch_default})
# GCC 12 inlines std::string's copies differently behind the shared header and then reports
# bounds it cannot see through as out of range (its known -Warray-bounds and -Wstringop-*
# false positives on string concatenation); later GCCs do not.
if(LV_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds> $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overread>
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-stringop-overflow>)
endif()

set(LV_PCH_HEADERS <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <string> <string_view> <thread> <vector>
  <nlohmann/json.hpp> <fmt/format.h> <spdlog/spdlog.h>)

# lv_pch_base(<name> HEADERS ... LIBS ...): an object library that only builds the precompiled
# header of HEADERS (with the usage requirements of LIBS) for lv_use_pch to share.
function(lv_pch_base name)
  cmake_parse_arguments(A "" "" "HEADERS;LIBS" ${ARGN})
  if(NOT LV_PCH)
    return()
  endif()
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// The translation unit of the shared precompiled header.\n")
  add_library(${name} OBJECT ${src})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_precompile_headers(${name} PRIVATE ${A_HEADERS})
  set_property(TARGET ${name} PROPERTY LV_PCH_LIBS "${A_LIBS}")
endfunction()

# gcc takes a precompiled header only where the definitions it was made with hold (spdlog's
# and fmt's among them), so every user also gets the usage requirements of its libraries,
# whatever else it links.
function(lv_use_pch target base)
  if(LV_PCH)
    get_property(libs TARGET ${base} PROPERTY LV_PCH_LIBS)
    target_link_libraries(${target} PRIVATE ${libs})
    target_precompile_headers(${target} REUSE_FROM ${base})
  endif()
endfunction()

# lv_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s]): one GoogleTest program, its cases
# listed in CTest, each allowed 300 s unless TIMEOUT says otherwise.
function(lv_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  lv_use_pch(${name} lv_pch_test)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(labels unit)
  if(A_LABELS)
    set(labels ${A_LABELS})
  endif()
  set(timeout 300)
  if(A_TIMEOUT)
    set(timeout ${A_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
endfunction()

# lv_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program under build/bench.
function(lv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  lv_use_pch(${name} lv_pch_src)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Adds each area's folder, in the order given (an area's libraries before their users).
function(lv_add_areas)
  foreach(area ${ARGN})
    add_subdirectory(${area})
  endforeach()
endfunction()
