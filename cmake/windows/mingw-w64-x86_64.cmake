# Cross-building for 64-bit Windows with Debian's mingw-w64. The posix thread model is
# picked by name: the win32 one has no std::thread or std::mutex.
#
# VELLUMET_WINDOWS_DEPS is the prefix that scripts/windows/build-deps.sh fills with the
# decoder libraries (static, built from Debian's own sources); everything is found there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

# Passed on to try_compile projects, which see only a fresh cache.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELLUMET_WINDOWS_DEPS)
if(NOT VELLUMET_WINDOWS_DEPS AND DEFINED ENV{VELLUMET_WINDOWS_DEPS})
  set(VELLUMET_WINDOWS_DEPS $ENV{VELLUMET_WINDOWS_DEPS})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(VELLUMET_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VELLUMET_WINDOWS_DEPS})
  # Headers and archives that come without a CMake or pkg-config description
  # (giflib, the header-only libraries) are found like system ones.
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${VELLUMET_WINDOWS_DEPS}/include)
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${VELLUMET_WINDOWS_DEPS}/include)
  set(_deps_link "-L${VELLUMET_WINDOWS_DEPS}/lib")
  set(ENV{PKG_CONFIG_LIBDIR} ${VELLUMET_WINDOWS_DEPS}/lib/pkgconfig:${VELLUMET_WINDOWS_DEPS}/share/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: archives only (mingw's own zlib import library would
# otherwise win and the program would need zlib1.dll), and the C++ runtime inside.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
set(PKG_CONFIG_ARGN --static)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ ${_deps_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ ${_deps_link}")

# Tests run the .exe files under wine.
find_program(VELLUMET_WINE NAMES wine wine64)
if(VELLUMET_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELLUMET_WINE})
endif()
