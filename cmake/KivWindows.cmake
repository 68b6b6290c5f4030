# kiv_sdk.dll for 32-bit and 64-bit x86 Windows hosts (included by
# src/CMakeLists.txt once the targets kiv_objects, kiv_core and kiv_sdk
# exist); the toolchain file sets the width (KIV_MINGW_PREFIX).
#
# - The export table comes from src/kiv_sdk.def: the 27 plain names. On
#   32-bit x86 the functions are stdcall, so their symbols are decorated
#   (name@bytes); the linker's stdcall fix-up maps each plain name of the
#   list to its symbol. On x86_64 the symbols are the plain names.
# - libgcc, libstdc++, winpthreads, cJSON and libcurl are linked statically:
#   the DLL needs nothing beside it but Windows' own DLLs.
# - The import libraries (kiv_sdk.dll.a for mingw-w64, kiv_sdk.lib for
#   MSVC-style linkers, and the kiv_sdk.def they are made from) map the
#   symbols a host compiled against the header calls to the plain names, so
#   a host can also link against the DLL instead of loading it.
# - kiv_sdk_check runs scripts/win/check-dll.sh on every build of the DLL and
#   fails the build when the exports or imports are not what they must be.

set(KIV_DEF_FILE ${PROJECT_SOURCE_DIR}/src/kiv_sdk.def)
string(REGEX REPLACE "-.*" "" KIV_WIN_MACHINE "${KIV_MINGW_PREFIX}")
if(NOT KIV_WIN_MACHINE MATCHES "^(i686|x86_64)$")
  message(FATAL_ERROR "the Windows build needs the i686 or x86_64 mingw-w64 toolchain file")
endif()
set(KIV_WIN_SCRIPTS ${PROJECT_SOURCE_DIR}/scripts/win)

# The library itself uses Winsock 2 directly.
target_link_libraries(kiv_objects PUBLIC ws2_32)
target_link_libraries(kiv_core PUBLIC ws2_32)

set_target_properties(kiv_sdk PROPERTIES
  PREFIX ""
  OUTPUT_NAME kiv_sdk
  IMPORT_PREFIX ""
  LINK_DEPENDS ${KIV_DEF_FILE})
target_sources(kiv_sdk PRIVATE ${KIV_DEF_FILE})
# Public: the C++ layer's host-name resolver (kiv/detail/resolve.hpp) calls
# Winsock in the host itself.
target_link_libraries(kiv_sdk PUBLIC ws2_32)
target_link_options(kiv_sdk PRIVATE
  -static
  -static-libgcc
  -static-libstdc++
  -Wl,--enable-stdcall-fixup
  -Wl,--no-undefined)

find_program(KIV_MINGW_NM ${KIV_MINGW_PREFIX}-nm)
find_program(KIV_MINGW_DLLTOOL ${KIV_MINGW_PREFIX}-dlltool)
find_program(KIV_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(NOT CMAKE_OBJDUMP OR NOT KIV_MINGW_NM OR NOT KIV_MINGW_DLLTOOL OR NOT KIV_LLVM_DLLTOOL)
  message(FATAL_ERROR "objdump, nm and dlltool for ${KIV_MINGW_PREFIX} and llvm-dlltool are needed for the DLL")
endif()

# The import library for hosts that link with mingw-w64 replaces the
# linker's, whose symbols lack the stdcall decoration on 32-bit x86; the
# MSVC-style one and the .def are written beside it.
add_custom_command(TARGET kiv_sdk POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E env NM=${KIV_MINGW_NM} DLLTOOL=${KIV_MINGW_DLLTOOL} LLVM_DLLTOOL=${KIV_LLVM_DLLTOOL}
          bash ${KIV_WIN_SCRIPTS}/make-implib.sh --machine ${KIV_WIN_MACHINE}
          $<TARGET_LINKER_FILE:kiv_sdk> $<TARGET_OBJECTS:kiv_objects>
  COMMAND_EXPAND_LISTS
  VERBATIM)

set(KIV_DLL_CHECK_STAMP ${CMAKE_CURRENT_BINARY_DIR}/kiv_sdk.dll.checked)
add_custom_command(OUTPUT ${KIV_DLL_CHECK_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KIV_DLL_CHECK_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env OBJDUMP=${CMAKE_OBJDUMP} NM=${KIV_MINGW_NM}
          bash ${KIV_WIN_SCRIPTS}/check-dll.sh --def ${KIV_DEF_FILE}
          --objects $<TARGET_FILE:kiv_core> $<TARGET_FILE:kiv_sdk>
  COMMAND ${CMAKE_COMMAND} -E touch ${KIV_DLL_CHECK_STAMP}
  DEPENDS kiv_sdk kiv_core ${KIV_WIN_SCRIPTS}/check-dll.sh ${KIV_DEF_FILE}
  COMMENT "Checking exports and imports of kiv_sdk.dll"
  VERBATIM)
add_custom_target(kiv_sdk_check ALL DEPENDS ${KIV_DLL_CHECK_STAMP})

# The package a Windows host uses, laid out in <build>/package:
#   bin/kiv_sdk.dll
#   lib/kiv_sdk.dll.a, lib/kiv_sdk.lib, lib/kiv_sdk.def
#   include/kiv_sdk.h, include/kiv/ (the C++ layer)
#   lib/cmake/kiv_sdk/kiv_sdkConfig.cmake and its version file
include(CMakePackageConfigHelpers)
set(KIV_PACKAGE_DIR ${PROJECT_BINARY_DIR}/package)
set(KIV_PACKAGE_CONFIG_DIR ${CMAKE_CURRENT_BINARY_DIR}/package-config)
configure_file(${PROJECT_SOURCE_DIR}/cmake/kiv_sdkConfig-windows.cmake.in
  ${KIV_PACKAGE_CONFIG_DIR}/kiv_sdkConfig.cmake @ONLY)
# The version file also compares the pointer size, so a 32-bit host never
# takes the 64-bit package or the other way round.
write_basic_package_version_file(${KIV_PACKAGE_CONFIG_DIR}/kiv_sdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
file(GLOB_RECURSE KIV_CXX_LAYER_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/kiv/*.hpp)
set(KIV_PACKAGE_STAMP ${CMAKE_CURRENT_BINARY_DIR}/package.stamp)
set(KIV_IMPLIB_DIR $<TARGET_LINKER_FILE_DIR:kiv_sdk>)
add_custom_command(OUTPUT ${KIV_PACKAGE_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${KIV_PACKAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIV_PACKAGE_DIR}/bin ${KIV_PACKAGE_DIR}/lib/cmake/kiv_sdk
          ${KIV_PACKAGE_DIR}/include
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kiv_sdk> ${KIV_PACKAGE_DIR}/bin/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:kiv_sdk> ${KIV_IMPLIB_DIR}/kiv_sdk.lib
          ${KIV_IMPLIB_DIR}/kiv_sdk.def ${KIV_PACKAGE_DIR}/lib/
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/include/kiv_sdk.h ${KIV_PACKAGE_DIR}/include/
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/include/kiv ${KIV_PACKAGE_DIR}/include/kiv
  COMMAND ${CMAKE_COMMAND} -E copy ${KIV_PACKAGE_CONFIG_DIR}/kiv_sdkConfig.cmake
          ${KIV_PACKAGE_CONFIG_DIR}/kiv_sdkConfigVersion.cmake ${KIV_PACKAGE_DIR}/lib/cmake/kiv_sdk/
  COMMAND ${CMAKE_COMMAND} -E touch ${KIV_PACKAGE_STAMP}
  DEPENDS kiv_sdk ${PROJECT_SOURCE_DIR}/include/kiv_sdk.h ${KIV_CXX_LAYER_HEADERS}
          ${KIV_PACKAGE_CONFIG_DIR}/kiv_sdkConfig.cmake ${KIV_PACKAGE_CONFIG_DIR}/kiv_sdkConfigVersion.cmake
  COMMENT "Laying out the Windows package in ${KIV_PACKAGE_DIR}"
  VERBATIM)
add_custom_target(kiv_sdk_package ALL DEPENDS ${KIV_PACKAGE_STAMP})

# The test folders link Threads::Threads too; natively FindGTest provides it
# there, GoogleTest built for mingw does not.
if(TARGET Threads::Threads)
  set_target_properties(Threads::Threads PROPERTIES IMPORTED_GLOBAL TRUE)
endif()

# Programs of this build (the unit suites, their test discovery, the host
# test) run under Wine, in a prefix of the build's own.
set(KIV_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix for the Windows programs of this build")
if(KIV_WIN_MACHINE STREQUAL "x86_64")
  set(KIV_WINE_ARCH win64)
else()
  set(KIV_WINE_ARCH win32)
endif()
if(CMAKE_HOST_UNIX AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR bash ${KIV_WIN_SCRIPTS}/wine-run.sh --arch ${KIV_WINE_ARCH} --prefix ${KIV_WINE_PREFIX}
      CACHE STRING "Runs Windows programs on the build machine")
endif()

# The host test that loads the DLL as a Windows program does.
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/win32 ${PROJECT_BINARY_DIR}/tests/win32)

# The connection benchmark for the DLL (scripts/win/bench.sh runs it).
add_subdirectory(${PROJECT_SOURCE_DIR}/bench/win32 ${PROJECT_BINARY_DIR}/bench/win32)
