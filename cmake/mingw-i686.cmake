# Cross build for 32-bit Windows with MinGW-w64; test executables run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_AR i686-w64-mingw32-ar)
set(CMAKE_RANLIB i686-w64-mingw32-ranlib)

get_filename_component(_tavor_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(TAVOR_MINGW_PREFIX ${_tavor_root}/build/third_party/mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${TAVOR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Everything is linked statically: prefer archives over import libraries.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

if(NOT TAVOR_THIRD_PARTY_BUILD)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_tavor_root}/scripts/wine-run.sh)
endif()
