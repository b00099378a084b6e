# The zip for an instrument computer, per architecture ("cpack" in the build folder, which
# scripts/windows.sh runs): the programs and the library's DLL stripped, with the compiler's
# runtime DLLs that the DLL needs, the headers and libraries that install() gives, a README for
# Windows and the licences of what the programs carry. The target debug-package, run first,
# keeps the debug information that stripping takes out in a zip beside it.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CCDLINK_PACKAGE_BITS 64)
  set(CCDLINK_PACKAGE_SYSTEM win64)
else()
  set(CCDLINK_PACKAGE_BITS 32)
  set(CCDLINK_PACKAGE_SYSTEM win32)
endif()
set(CCDLINK_PACKAGE_NAME ccdlink-${PROJECT_VERSION}-${CCDLINK_PACKAGE_SYSTEM})

configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-package/README.txt.in ${PROJECT_BINARY_DIR}/package/README.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/README.txt DESTINATION .)

# The licences, from the Debian packages that the parts come from: the compiler's runtime and
# the mingw-w64 runtime (in every program), Asio, nlohmann-json, and the libraries of the FITS
# and PNG files.
set(licences
    gcc-runtime=/usr/share/doc/gcc-mingw-w64-base/copyright
    mingw-w64-runtime=/usr/share/doc/mingw-w64-common/copyright
    asio=/usr/share/doc/libasio-dev/copyright
    nlohmann-json=/usr/share/doc/nlohmann-json3-dev/copyright)
if(CCDLINK_TOOLS_FITS_PNG AND CCDLINK_WINDOWS_LIBRARIES)
  list(APPEND licences cfitsio=${CCDLINK_WINDOWS_LIBRARIES}/licences/cfitsio.txt
       libpng=${CCDLINK_WINDOWS_LIBRARIES}/licences/libpng.txt zlib=${CCDLINK_WINDOWS_LIBRARIES}/licences/zlib.txt)
endif()
foreach(entry ${licences})
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 file)
  if(EXISTS ${file})
    install(FILES ${file} DESTINATION licences RENAME ${name}.txt)
  endif()
endforeach()

# The compiler's runtime DLLs come with their symbols, and the static libraries with their
# debug information: both are stripped in the package (the programs and the library's DLL are
# stripped by CPack itself).
install(CODE "
  file(GLOB stripped \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lib*.dll\")
  file(GLOB archives \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/*.a\")
  foreach(f \${stripped} \${archives})
    execute_process(COMMAND ${CMAKE_STRIP} --strip-debug \${f})
  endforeach()
  foreach(f \${stripped})
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded \${f})
  endforeach()")

# The debug information of the programs and the library's DLL, as NAME.debug files beside the
# package in a zip of their own; each program names its file (a debug link), so that a debugger
# given both finds it. The target runs before cpack, on the build's own files.
set(debug_dir ${PROJECT_BINARY_DIR}/package/debug)
set(debug_commands "")
set(debug_files "")
foreach(t ccdlink-server ccdlink_client ccdlink)
  if(TARGET ${t})
    set(file $<TARGET_FILE:${t}>)
    set(debug ${debug_dir}/$<TARGET_FILE_NAME:${t}>.debug)
    list(APPEND debug_commands
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${debug}
      COMMAND ${CMAKE_OBJCOPY} --remove-section=.gnu_debuglink --add-gnu-debuglink=${debug} ${file})
    list(APPEND debug_files $<TARGET_FILE_NAME:${t}>.debug)
  endif()
endforeach()
add_custom_target(debug-package
  COMMAND ${CMAKE_COMMAND} -E make_directory ${debug_dir}
  ${debug_commands}
  COMMAND ${CMAKE_COMMAND} -E chdir ${debug_dir}
          ${CMAKE_COMMAND} -E tar cf ${PROJECT_BINARY_DIR}/${CCDLINK_PACKAGE_NAME}-debug.zip --format=zip ${debug_files}
  DEPENDS ccdlink-server ccdlink_client ccdlink
  COMMENT "Taking the programs' debug information into ${CCDLINK_PACKAGE_NAME}-debug.zip"
  VERBATIM)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ccdlink)
set(CPACK_PACKAGE_VENDOR "CcdLink")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${CCDLINK_PACKAGE_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
include(CPack)
