# cmake --install lays out include/korvane, lib, lib/cmake/Korvane and lib/pkgconfig.
include(CMakePackageConfigHelpers)

# The installed package loads from any prefix without LD_LIBRARY_PATH: a library finds the
# libraries it needs beside itself, a program finds them in the library folder of its prefix.
file(RELATIVE_PATH korvane_lib_from_bin "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(RURodizAduvedIZO KVWireTypes PROPERTIES INSTALL_RPATH "$ORIGIN")
foreach(program halvex-sim kvquote kvbridge kvtopbook)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${korvane_lib_from_bin}")
  endif()
endforeach()
file(RELATIVE_PATH KORVANE_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")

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
