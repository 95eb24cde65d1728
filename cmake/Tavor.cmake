# Helpers shared by every module's CMakeLists.txt.

set(TAVOR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildSettings.h.in ${TAVOR_GENERATED_DIR}/BuildSettings.h @ONLY)

# Where the test executables leave their GoogleTest XML reports. Under Wine a Unix path needs
# the drive letter that maps the Unix root.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(TAVOR_TEST_RESULTS "Z:${CMAKE_BINARY_DIR}/test-results")
else()
  set(TAVOR_TEST_RESULTS "${CMAKE_BINARY_DIR}/test-results")
endif()

# Warnings of our own code (not of third-party sources or GoogleTest) are errors.
option(TAVOR_WERROR "Treat compiler warnings in our own code as errors" ON)
add_library(tavor_warnings INTERFACE)
target_compile_options(tavor_warnings INTERFACE -Wall -Wextra $<$<BOOL:${TAVOR_WERROR}>:-Werror>)

add_library(tavor_options INTERFACE)
target_include_directories(tavor_options INTERFACE ${CMAKE_SOURCE_DIR}/src ${TAVOR_GENERATED_DIR})
target_link_libraries(tavor_options INTERFACE tavor_warnings)
if(WIN32)
  target_compile_definitions(tavor_options INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  target_link_options(tavor_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()

# tavor_module(NAME [SOURCES ...] [DEPS ...])
# A static library from the .cpp files of the current folder (and, when present, of its
# posix/ or win32/ subfolder for this platform, unless that subfolder has a CMakeLists.txt of
# its own), plus any extra SOURCES.
function(tavor_module name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A platform subfolder with a CMakeLists.txt of its own holds separate targets.
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${TAVOR_PLATFORM}/CMakeLists.txt)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${TAVOR_PLATFORM}/*.cpp)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  add_library(${name} STATIC ${srcs} ${A_SOURCES})
  target_link_libraries(${name} PUBLIC tavor_options ${A_DEPS})
endfunction()

# tavor_wine_fixture(TEST...)
# Under Wine, the tests run only after the wine_prefix fixture has set the prefix up.
function(tavor_wine_fixture)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine_prefix)
  endif()
endfunction()

# tavor_test(NAME [SOURCES ...] [DEPS ...])
# A GoogleTest executable bin/test_NAME from the .cpp files of the current folder; one ctest
# entry per executable (the Windows build runs it under the cross-compiling emulator).
function(tavor_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${srcs} ${A_SOURCES})
  target_link_libraries(test_${name} PRIVATE tavor_testutil ${A_DEPS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND test_${name} --gtest_output=xml:${TAVOR_TEST_RESULTS}/${name}.xml)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 900)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  tavor_wine_fixture(${name})
endfunction()

# tavor_group_library(NAME PATTERNS <glob>... [DEPS ...])
# A static library from the files of the current folder matching the glob patterns (and the
# same patterns in its posix/ or win32/ subfolder). Several helpers' groups may share a folder.
function(tavor_group_library name)
  cmake_parse_arguments(A "" "" "PATTERNS;DEPS" ${ARGN})
  set(globs)
  foreach(p ${A_PATTERNS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${p} ${CMAKE_CURRENT_SOURCE_DIR}/${TAVOR_PLATFORM}/${p})
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tavor_options ${A_DEPS})
  else()
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC tavor_options ${A_DEPS})
  endif()
endfunction()

# tavor_group_test(NAME PATTERNS <glob>... [DEPS ...] [TIMEOUT s])
# Like tavor_test, from the files of the current folder matching the patterns; skipped while no
# file matches.
function(tavor_group_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "PATTERNS;DEPS" ${ARGN})
  set(globs)
  foreach(p ${A_PATTERNS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${p})
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  if(NOT srcs)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 900)
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE tavor_testutil ${A_DEPS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND test_${name} --gtest_output=xml:${TAVOR_TEST_RESULTS}/${name}.xml)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  tavor_wine_fixture(${name})
endfunction()
