# What makes ccdlink-server a service of a Linux computer, installed with everything else by
# "cmake --install": the systemd units, the configuration file, the log rotation, and the
# manual pages made from the programs' own --help. Then the Debian package of all that
# "cmake --install" installs (cpack -G DEB; scripts/package.sh builds it from a tree
# configured for the prefix /usr, where the configuration is in /etc and the units in
# /lib/systemd/system).
if(WIN32 OR NOT CCDLINK_BUILD_TOOLS)
  return()
endif()

set(CCDLINK_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/ccdlink)
set(CCDLINK_LOGROTATE_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d)
if(NOT CCDLINK_SYSTEMD_UNIT_DIR)
  # Debian 12 keeps the units of packages in /lib, outside /usr.
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(CCDLINK_SYSTEMD_UNIT_DIR /lib/systemd/system)
  else()
    set(CCDLINK_SYSTEMD_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
  endif()
endif()
# Where they are installed: a folder under the prefix relative to it, so that it follows
# "cmake --install --prefix"; one outside it (/etc and /lib for the prefix /usr) as it is.
function(ccdlink_install_destination variable folder)
  string(FIND "${folder}/" "${CMAKE_INSTALL_PREFIX}/" at)
  if(at EQUAL 0)
    file(RELATIVE_PATH folder ${CMAKE_INSTALL_PREFIX} ${folder})
  endif()
  set(${variable} ${folder} PARENT_SCOPE)
endfunction()
ccdlink_install_destination(config_destination ${CCDLINK_CONFIG_DIR})
ccdlink_install_destination(logrotate_destination ${CCDLINK_LOGROTATE_DIR})
ccdlink_install_destination(unit_destination ${CCDLINK_SYSTEMD_UNIT_DIR})
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${PROJECT_BINARY_DIR}/packaging)

# The units: one server, and a template for one camera of several, each with its own file.
set(BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(CONFIG_DIR ${CCDLINK_CONFIG_DIR})
set(UNIT_DIR ${CCDLINK_SYSTEMD_UNIT_DIR})
set(LOGROTATE_DIR ${CCDLINK_LOGROTATE_DIR})
set(UNIT_WHAT "The camera server of this computer, with the settings of ${CONFIG_DIR}/server.conf.")
set(UNIT_NAME ccdlink-server.service)
set(UNIT_DESCRIPTION "CcdLink camera server")
set(UNIT_CONFIG ${CONFIG_DIR}/server.conf)
set(UNIT_IDENTIFIER ccdlink-server)
configure_file(${packaging}/ccdlink-server.service.in ${generated}/ccdlink-server.service @ONLY)
set(UNIT_WHAT "One camera server of several on this computer: ccdlink-server@NAME.service serves with the
# settings of ${CONFIG_DIR}/NAME.conf (systemctl enable --now ccdlink-server@NAME).")
set(UNIT_NAME ccdlink-server@NAME.service)
set(UNIT_DESCRIPTION "CcdLink camera server %i")
set(UNIT_CONFIG ${CONFIG_DIR}/%i.conf)
set(UNIT_IDENTIFIER ccdlink-server-%i)
configure_file(${packaging}/ccdlink-server.service.in ${generated}/ccdlink-server@.service @ONLY)
configure_file(${packaging}/server.conf ${generated}/server.conf @ONLY)
install(FILES ${generated}/ccdlink-server.service ${generated}/ccdlink-server@.service DESTINATION ${unit_destination})
install(FILES ${generated}/server.conf DESTINATION ${config_destination})
install(FILES ${packaging}/logrotate DESTINATION ${logrotate_destination} RENAME ccdlink)

# The manual pages, from --help and --version at build time (not in a cross build, whose
# programs do not run here).
find_program(HELP2MAN_EXE help2man)
if(HELP2MAN_EXE AND NOT CMAKE_CROSSCOMPILING)
  configure_file(${packaging}/man/ccdlink-server.h2m.in ${generated}/ccdlink-server.h2m @ONLY)
  configure_file(${packaging}/man/ccdlink.h2m.in ${generated}/ccdlink.h2m @ONLY)
  set(client_commands info cool warm acquire call demo)
  if(CCDLINK_TOOLS_HAVE_WEB)
    list(APPEND client_commands web)
  endif()
  set(make_man ${packaging}/man/make-man.sh)
  add_custom_command(OUTPUT ${generated}/ccdlink-server.1.gz
    COMMAND ${make_man} ${HELP2MAN_EXE} $<TARGET_FILE:ccdlink-server> ${generated}/ccdlink-server.h2m
            ${generated}/ccdlink-server.1.gz
    DEPENDS ccdlink-server ${make_man} ${generated}/ccdlink-server.h2m
    COMMENT "Manual page ccdlink-server(1) from its --help")
  add_custom_command(OUTPUT ${generated}/ccdlink.1.gz
    COMMAND ${make_man} ${HELP2MAN_EXE} $<TARGET_FILE:ccdlink_client> ${generated}/ccdlink.h2m
            ${generated}/ccdlink.1.gz ${client_commands}
    DEPENDS ccdlink_client ${make_man} ${generated}/ccdlink.h2m
    COMMENT "Manual page ccdlink(1) from its --help and its commands'")
  add_custom_target(ccdlink_man_pages ALL DEPENDS ${generated}/ccdlink-server.1.gz ${generated}/ccdlink.1.gz)
  install(FILES ${generated}/ccdlink-server.1.gz ${generated}/ccdlink.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CCDLINK_MAN_PAGES ON)
else()
  message(STATUS "manual pages left out: needs help2man, and programs that run on this computer")
endif()

# The Debian package: maintainer, version and changelog.
set(CCDLINK_PACKAGE_MAINTAINER "CcdLink developers <ccdlink@example.org>" CACHE STRING
    "Maintainer of the Debian package (name <address>)")
set(CCDLINK_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the package")
set(VERSION ${PROJECT_VERSION}-${CCDLINK_PACKAGE_RELEASE})
set(MAINTAINER ${CCDLINK_PACKAGE_MAINTAINER})
string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${packaging}/changelog.in ${generated}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${generated}/changelog.Debian.gz
  COMMAND gzip -9n -c ${generated}/changelog.Debian > ${generated}/changelog.Debian.gz
  DEPENDS ${generated}/changelog.Debian)
add_custom_target(ccdlink_package_changelog ALL DEPENDS ${generated}/changelog.Debian.gz)
install(FILES ${packaging}/copyright ${generated}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The maintainer scripts and what dpkg keeps: the configuration files as conffiles (an
# administrator's changes survive upgrades), and the shared library's run-time cache rebuilt.
file(WRITE ${generated}/conffiles "${CCDLINK_CONFIG_DIR}/server.conf\n${CCDLINK_LOGROTATE_DIR}/ccdlink\n")
file(WRITE ${generated}/triggers "activate-noawait ldconfig\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ccdlink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CCDLINK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive a cooled CCD camera here or over TCP/IP")
set(CPACK_PACKAGE_DESCRIPTION "CcdLink drives a scientific cooled CCD camera on the computer that
carries it, or from another computer over TCP/IP. The camera server,
ccdlink-server, wraps the camera vendor's driver library and serves it
to one client at a time; it runs as the systemd service
ccdlink-server.service, with its settings in
${CCDLINK_CONFIG_DIR}/server.conf. The client, ccdlink, reads out the
camera, cools it and writes FITS, PNG and CSV files.
The package also holds the C++ library with its headers, CMake and
pkg-config files, and the Python package ccdlink for python3.")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CCDLINK_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The units and the configuration lie outside the prefix: staged under DESTDIR with the rest.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
# The shared libraries' needs, found by dpkg-shlibdeps; adduser for the maintainer scripts;
# for the Python package's extension module the interpreter's version it was built for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(depends adduser)
if(TARGET ccdlink_python)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(py ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
  math(EXPR next_minor "${Python3_VERSION_MINOR} + 1")
  list(APPEND depends "python3 (>= ${py}~)" "python3 (<< ${Python3_VERSION_MAJOR}.${next_minor})" python3-numpy)
endif()
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS logrotate)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${packaging}/debian/postinst ${packaging}/debian/prerm ${packaging}/debian/postrm
    ${generated}/conffiles ${generated}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
