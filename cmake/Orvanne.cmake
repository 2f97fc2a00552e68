# Shared helpers for the project's CMake files.

# Every target includes from the repository root: #include "GlimmerlinkKit/decoding/frame.h".
set(ORVANNE_ROOT ${CMAKE_SOURCE_DIR})

function(orvanne_component name)
  if(ORVANNE_ONLY AND NOT name IN_LIST ORVANNE_ONLY)
    return()
  endif()
  foreach(dir IN LISTS ARGN)
    if(ORVANNE_DECODING_ONLY AND dir MATCHES "^bench/")
      continue()
    endif()
    if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    endif()
  endforeach()
endfunction()

# orvanne_library(NAME SOURCES ... LIBS ...): a static library of the project.
function(orvanne_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${ORVANNE_ROOT})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# orvanne_test(NAME SOURCES ... LIBS ... [LABELS ...] [RESOURCE_LOCK ...]): a GoogleTest
# binary whose cases CTest lists one by one. Discovery runs before the tests (not at build
# time), so a test binary that needs a display or a sound server is never started by the
# build. Cases naming the same RESOURCE_LOCK (say "pulseaudio": they play into or record the
# one null sink) never run at the same time under ctest -j.
function(orvanne_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${ORVANNE_ROOT})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(discovery_timeout 60)
  # Sanitized code runs two to five times slower: the limits grow with it, the tests stay as
  # they are.
  if(ORVANNE_SANITIZE)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 3")
    math(EXPR discovery_timeout "${discovery_timeout} * 3")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} RESOURCE_LOCK "${A_RESOURCE_LOCK}"
    DISCOVERY_TIMEOUT ${discovery_timeout})
endfunction()

# orvanne_bench(NAME SOURCES ... LIBS ...): a Google Benchmark program (not a test).
function(orvanne_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${ORVANNE_ROOT})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
endfunction()

include(GoogleTest)
