# Cross-build for Windows x86-64 with MinGW-w64 (the posix-thread compilers, for std::thread), and run
# the resulting .exe files under Wine wherever CMake or CTest runs a built program.
#
# Libraries come only from the MinGW sysroot and the prefix that scripts/windows-deps builds (OpenSSL,
# GLFW, Dear ImGui, GoogleTest, and the header-only Boost, fmt and spdlog); the host's /usr/include holds
# glibc headers and is never searched. The prefix is DOVEMARK_WINDOWS_PREFIX when set (cache variable or
# environment), else the `current` link that scripts/windows-deps maintains.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT DOVEMARK_WINDOWS_PREFIX)
  if(DEFINED ENV{DOVEMARK_WINDOWS_PREFIX})
    set(DOVEMARK_WINDOWS_PREFIX "$ENV{DOVEMARK_WINDOWS_PREFIX}")
  else()
    if(DEFINED ENV{DOVEMARK_DEPS_DIR})
      set(_deps "$ENV{DOVEMARK_DEPS_DIR}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
      set(_deps "$ENV{XDG_CACHE_HOME}/dovemark")
    else()
      set(_deps "$ENV{HOME}/.cache/dovemark")
    endif()
    set(DOVEMARK_WINDOWS_PREFIX "${_deps}/windows-x86_64/current")
  endif()
endif()
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DOVEMARK_WINDOWS_PREFIX)
set(ENV{DOVEMARK_WINDOWS_PREFIX} "${DOVEMARK_WINDOWS_PREFIX}")

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} "${DOVEMARK_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ENV{PKG_CONFIG_LIBDIR} "${DOVEMARK_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Windows 10 interfaces. Big template-heavy objects need more sections than COFF allows by default.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -Wa,-mbig-obj")
# Everything linked in, libstdc++ and winpthread included: a program that needs a DLL Wine cannot find
# fails without a word.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest and GoogleTest's discovery run the test programs through Wine, by way of cmake/wine-run (which
# tries once more a program that Wine failed to start). WINEPREFIX and WINEDEBUG come from the
# environment (the windows test preset sets them).
find_program(DOVEMARK_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(DOVEMARK_WINE NAMES wine64 wine NO_CMAKE_FIND_ROOT_PATH)
if(DOVEMARK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${DOVEMARK_WINE}")
endif()
