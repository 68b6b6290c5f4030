# Installs the headers (C, recordings and the C++ layer), the shared library, the tools, a CMake package
# (find_package(kiv_sdk) giving kiv_sdk::kiv_sdk) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kiv_sdk EXPORT kiv_sdkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kiv_sdk.h ${PROJECT_SOURCE_DIR}/include/kiv_recording.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The header-only C++ layer comes with it (#include <kiv/kiv.hpp> or one of
# its parts, C++17): every header of include/kiv, detail/ included.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kiv DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp")
install(EXPORT kiv_sdkTargets NAMESPACE kiv_sdk:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kiv_sdk)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kiv_sdkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kiv_sdkConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kiv_sdk)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kiv_sdkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kiv_sdkConfig.cmake ${PROJECT_BINARY_DIR}/kiv_sdkConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kiv_sdk)

file(RELATIVE_PATH KIV_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kiv_sdk.pc.in ${PROJECT_BINARY_DIR}/kiv_sdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kiv_sdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The example host programs with their CMake project, to build against this
# installation: cmake -S <prefix>/share/doc/kiv_sdk/examples -B build-example
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  FILES_MATCHING PATTERN "*.c" PATTERN "*.cpp" PATTERN "*.json" PATTERN "*.py" PATTERN "CMakeLists.txt")

foreach(tool kiv kiv-sim)
  if(TARGET ${tool})
    set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
