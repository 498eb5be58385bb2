# cmake --install lays out include/korvane, lib, lib/cmake/Korvane and lib/pkgconfig.
include(CMakePackageConfigHelpers)

get_property(public_headers GLOBAL PROPERTY KORVANE_PUBLIC_HEADERS)
install(FILES ${public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvane)

install(TARGETS RURodizAduvedIZO KVWireTypes EXPORT KorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT KorvaneTargets NAMESPACE Korvane:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)

configure_package_config_file(cmake/KorvaneConfig.cmake.in
  "${CMAKE_BINARY_DIR}/KorvaneConfig.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/KorvaneConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/KorvaneConfig.cmake" "${CMAKE_BINARY_DIR}/KorvaneConfigVersion.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)

configure_file(cmake/korvane.pc.in "${CMAKE_BINARY_DIR}/korvane.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/korvane.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
