# What the two mingw-w64 toolchain files share; each sets KIV_MINGW_PREFIX and
# CMAKE_SYSTEM_PROCESSOR first, then includes this file.
#
# KIV_WIN_DEPS (cache variable or environment) is the prefix that
# scripts/win/build-deps.sh fills with static cJSON and libcurl for that width.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KIV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KIV_MINGW_PREFIX}-windres)
find_program(KIV_MINGW_OBJDUMP ${KIV_MINGW_PREFIX}-objdump)
set(CMAKE_OBJDUMP ${KIV_MINGW_OBJDUMP} CACHE FILEPATH "objdump for the target")

if(NOT KIV_WIN_DEPS AND DEFINED ENV{KIV_WIN_DEPS})
  set(KIV_WIN_DEPS $ENV{KIV_WIN_DEPS})
endif()
set(KIV_WIN_DEPS "${KIV_WIN_DEPS}" CACHE PATH "Prefix of the cross-built static cJSON and libcurl")
# try_compile projects read this file again; they need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIV_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${KIV_MINGW_PREFIX})
if(KIV_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KIV_WIN_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the target's .pc files only, never the build machine's.
if(KIV_WIN_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${KIV_WIN_DEPS}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${KIV_MINGW_PREFIX}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")

# Programs built for the target (host test, unit suites) run under Wine
# without any of the toolchain's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
