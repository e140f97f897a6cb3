# CMake functions shared by every folder: one library per folder, tests/benchmarks/fuzz targets that link it.
include(GoogleTest)

function(station_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC 12 at -O2 reports "literal" + std::string as an overlapping, oversized or out-of-bounds
  # memcpy (GCC bug 105651 and its kin, fixed in 13); the warnings say nothing about our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds)
  endif()
  if(STATION_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# station_library(NAME <target> [INCLUDE_ROOT <dir>] [LIBS ...])
# Sources are the folder's .cpp files; a folder without sources yet gives an interface target.
function(station_library)
  cmake_parse_arguments(A "" "NAME;INCLUDE_ROOT" "LIBS" ${ARGN})
  if(NOT A_INCLUDE_ROOT)
    set(A_INCLUDE_ROOT ${PROJECT_SOURCE_DIR}/src/core)
  endif()
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE _hdr CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(_src)
    add_library(${A_NAME} STATIC ${_src} ${_hdr})
    target_include_directories(${A_NAME} PUBLIC ${A_INCLUDE_ROOT})
    target_link_libraries(${A_NAME} PUBLIC ${A_LIBS})
    station_warnings(${A_NAME})
  else()
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${A_INCLUDE_ROOT})
    target_link_libraries(${A_NAME} INTERFACE ${A_LIBS})
  endif()
endfunction()

# station_add_test(<name> SOURCES ... LIBS ... [THREADS] [QT])
# THREADS marks tests that run several threads: the thread-sanitizer build runs those.
function(station_add_test name)
  cmake_parse_arguments(A "THREADS;QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} station_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE STATION_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
                                             STATION_SOURCE_DATA="${PROJECT_SOURCE_DIR}/data")
  station_warnings(${name})
  # Every test reuses one precompiled header (GoogleTest, and Qt for window tests) instead of
  # parsing those headers once per file; see tests/support/CMakeLists.txt.
  if("station_gui" IN_LIST A_LIBS AND TARGET station_gui_test_pch)
    target_precompile_headers(${name} REUSE_FROM station_gui_test_pch)
  elseif(TARGET station_test_pch)
    target_precompile_headers(${name} REUSE_FROM station_test_pch)
  endif()
  # One label per test (a list does not survive test discovery): "threads" or "unit".
  set(_labels unit)
  if(A_THREADS)
    set(_labels threads)
  endif()
  # TZ comes from the test script (a non-UTC zone); one variable only, since a list does not
  # survive test discovery.
  gtest_discover_tests(${name} PROPERTIES LABELS "${_labels}"
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                       DISCOVERY_TIMEOUT 60)
  set_property(GLOBAL APPEND PROPERTY STATION_TEST_TARGETS ${name})
  if(A_THREADS)
    set_property(GLOBAL APPEND PROPERTY STATION_THREAD_TEST_TARGETS ${name})
  endif()
endfunction()

# station_add_bench(<name> SOURCES ... LIBS ...)
function(station_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE STATION_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
                                             STATION_SOURCE_DATA="${PROJECT_SOURCE_DIR}/data")
  station_warnings(${name})
endfunction()

# station_add_fuzz(<name> SOURCES ... LIBS ...): a libFuzzer target, built only with STATION_BUILD_FUZZ.
function(station_add_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY STATION_FUZZ_TARGETS ${name})
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, except those named in
# the arguments. Folders named gui* or startup need the window library and are skipped without it.
function(station_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_c ${_children})
    get_filename_component(_n ${_c} NAME)
    if(NOT STATION_BUILD_GUI AND (_n MATCHES "^gui" OR _n STREQUAL "startup"))
      continue()
    endif()
    if(IS_DIRECTORY ${_c} AND EXISTS ${_c}/CMakeLists.txt AND NOT _n IN_LIST ARGN)
      add_subdirectory(${_c})
    endif()
  endforeach()
endfunction()
