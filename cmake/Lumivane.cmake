# A unity build (scripts/build, scripts/sanitize) compiles each library and each test program
# as one file or a few: the standard, JSON, logging and test framework headers and their
# templates are then compiled once per target instead of once per file.
# A file that includes Xlib takes no part: its macros (Status, None, Bool) would reach the
# files after it, and its #undef of them the X headers after it. GCC takes every file of a
# unity build but the first for a header, and then a type in an anonymous namespace (a test
# fixture) for one that leaks out of it.
function(lv_unity_prepare target)
  get_target_property(unity ${target} UNITY_BUILD)
  if(NOT unity)
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(src ${sources})
    if(NOT src MATCHES "\\.(c|cpp)$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${dir}/${src}")
    endif()
    # Generated files (the embedded assets) include no X header.
    if(NOT EXISTS "${src}")
      continue()
    endif()
    file(STRINGS "${src}" x11 REGEX "#include [<\"](X11/|gdk/gdkx\\.h|gtk/gtkx\\.h|desktop/xserver\\.h)")
    if(x11)
      set_source_files_properties("${src}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# lv_library(<name> SOURCES ... LIBS ...): one static library per area, linked as lv::<name>.
function(lv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(lv_${name} STATIC ${A_SOURCES})
  add_library(lv::${name} ALIAS lv_${name})
  target_include_directories(lv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(lv_${name} PUBLIC ${A_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  lv_unity_prepare(lv_${name})
endfunction()

# lv_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [THREADS] [SANITIZER_ENV ...]):
# one GoogleTest program, its cases listed in CTest, each allowed 300 s unless TIMEOUT says
# otherwise. THREADS marks the programs whose code runs threads: a ThreadSanitizer folder runs
# only those. SANITIZER_ENV changes its environment in a sanitized folder (CTest's
# ENVIRONMENT_MODIFICATION entries). A sanitized folder lists no desktop test (it builds no
# program for them to drive).
function(lv_test name)
  cmake_parse_arguments(A "THREADS" "TIMEOUT" "SOURCES;LIBS;LABELS;SANITIZER_ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock lv_test_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(labels unit)
  if(A_LABELS)
    set(labels ${A_LABELS})
  endif()
  set(timeout 300)
  if(A_TIMEOUT)
    set(timeout ${A_TIMEOUT})
  endif()
  if(LV_SANITIZE AND ("desktop" IN_LIST labels OR (LV_SANITIZE MATCHES "thread" AND NOT A_THREADS)))
    return()
  endif()
  set_target_properties(${name} PROPERTIES LV_LISTED ON)
  # A test program is compiled as one file in a unity build, and always in a sanitized folder.
  if(LV_SANITIZE OR CMAKE_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    lv_unity_prepare(${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY LV_LISTED_TESTS ${name})
  set(env)
  if(LV_SANITIZE AND A_SANITIZER_ENV)
    set(env ENVIRONMENT_MODIFICATION "${A_SANITIZER_ENV}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} ${env})
endfunction()

# lv_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program under build/bench.
function(lv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Adds each area's folder, in the order given (an area's libraries before their users).
function(lv_add_areas)
  foreach(area ${ARGN})
    add_subdirectory(${area})
  endforeach()
endfunction()

# lv_module(<target> FILE <file name> SOURCES ... LIBS ...): one of the program's own
# loadable modules, build/<file name>.so beside build/lumivane (platform/linux/module_loader.h).
# Only its entry is exported; it links no program library (the program hands it what it
# calls, platform/linux/module_host.h), and a symbol left undefined fails its link.
function(lv_module name)
  cmake_parse_arguments(A "" "FILE" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${A_FILE}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  # The sanitizers' runtime lives in the executable of a sanitized build.
  if(NOT lv_sanitizers)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(GLOBAL APPEND PROPERTY LV_MODULE_FILES ${A_FILE}${CMAKE_SHARED_MODULE_SUFFIX})
  # Where a program installed in <prefix>/bin looks for it.
  install(TARGETS ${name} LIBRARY DESTINATION lib/lumivane)
endfunction()

# Programs outside build/ (tests, benchmarks) that load the modules find them beside
# themselves: a link in their folder to each module of build/.
function(lv_link_modules dir)
  get_property(files GLOBAL PROPERTY LV_MODULE_FILES)
  file(MAKE_DIRECTORY ${dir})
  foreach(f ${files})
    file(CREATE_LINK ../${f} ${dir}/${f} SYMBOLIC)
  endforeach()
endfunction()
