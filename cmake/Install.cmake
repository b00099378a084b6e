# Installs the libraries, the public headers, the CMake package (find_package(ccdlink) gives
# ccdlink::ccdlink, ccdlink::static and, when built, ccdlink::sim and ccdlink::c) and the
# pkg-config files (ccdlink and, when built, ccdlink-sim and ccdlink_c). The C interface is an
# install component of its own, ccdlink_c: cmake --install BUILD --component ccdlink_c installs
# it alone.
include(CMakePackageConfigHelpers)

set(CCDLINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ccdlink)
set_target_properties(ccdlink_static PROPERTIES EXPORT_NAME static)
set(CCDLINK_INSTALL_TARGETS ccdlink ccdlink_static)
if(TARGET ccdlink_sim)
  set_target_properties(ccdlink_sim PROPERTIES EXPORT_NAME sim)
  list(APPEND CCDLINK_INSTALL_TARGETS ccdlink_sim)
endif()
if(TARGET ccdlink_c)
  set_target_properties(ccdlink_c PROPERTIES EXPORT_NAME c)
  install(TARGETS ccdlink_c EXPORT ccdlinkTargets COMPONENT ccdlink_c
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/ccdlink/ccdlink_c.h ${CCDLINK_GENERATED_DIR}/include/ccdlink/ccdlink_c_methods.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ccdlink COMPONENT ccdlink_c)
  if(WIN32)
    # For MSVC: the import library ccdlink_c.lib, and the .def file for other tools that make one.
    install(FILES ${CCDLINK_C_MSVC_LIB} ${CCDLINK_C_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ccdlink_c)
  endif()
endif()

install(TARGETS ${CCDLINK_INSTALL_TARGETS} EXPORT ccdlinkTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(CCDLINK_RUNTIME_DLLS)
  # The compiler's runtime DLLs that the library's DLL needs beside it.
  install(FILES ${CCDLINK_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ccdlink DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "ccdlink_c*.h" EXCLUDE)
# The public headers made from the lists: DriverFunctions.h and the two the classes include.
install(DIRECTORY ${CCDLINK_GENERATED_DIR}/include/ccdlink DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "*.inc" PATTERN "ccdlink_c*.h" EXCLUDE)
if(TARGET ccdlink_sim)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/include/ccdlink DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
endif()
install(EXPORT ccdlinkTargets NAMESPACE ccdlink:: DESTINATION ${CCDLINK_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ccdlinkConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ccdlinkConfig.cmake INSTALL_DESTINATION ${CCDLINK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ccdlinkConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ccdlinkConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/ccdlinkConfigVersion.cmake
  DESTINATION ${CCDLINK_CMAKE_DIR})

# The pkg-config files find their prefix from their own place, so that the tree can be
# installed under any prefix (cmake --install --prefix) and moved. A program linked by them
# finds the shared library in that prefix by its run path, without LD_LIBRARY_PATH.
file(RELATIVE_PATH CCDLINK_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
set(CCDLINK_PC_LIBS_PRIVATE "-pthread ${CMAKE_DL_LIBS}")
if(CMAKE_DL_LIBS)
  set(CCDLINK_PC_LIBS_PRIVATE "-pthread -l${CMAKE_DL_LIBS}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ccdlink.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ccdlink.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ccdlink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(TARGET ccdlink_c)
  configure_file(${PROJECT_SOURCE_DIR}/capi/ccdlink_c.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ccdlink_c.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ccdlink_c.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ccdlink_c)
endif()
if(TARGET ccdlink_sim)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/ccdlink-sim.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ccdlink-sim.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ccdlink-sim.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
