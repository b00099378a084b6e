# CFITSIO, libpng and zlib for a Windows build: the static libraries that
# scripts/windows-libraries.sh builds for the build's toolchain into one prefix
# (CCDLINK_WINDOWS_LIBRARIES). Gives the targets that the tools' output library links, as the
# Linux build's packages give them: PkgConfig::CFITSIO and PNG::PNG.
set(CCDLINK_WINDOWS_LIBRARIES "" CACHE PATH "CFITSIO, libpng and zlib built for this toolchain")

function(ccdlink_windows_library target file)
  set(path ${CCDLINK_WINDOWS_LIBRARIES}/lib/${file})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing: scripts/windows-libraries.sh builds it")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${path}
    INTERFACE_INCLUDE_DIRECTORIES ${CCDLINK_WINDOWS_LIBRARIES}/include INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

if(NOT TARGET PNG::PNG)
  ccdlink_windows_library(ccdlink_windows_zlib libz.a)
  ccdlink_windows_library(PkgConfig::CFITSIO libcfitsio.a ccdlink_windows_zlib)
  ccdlink_windows_library(PNG::PNG libpng16.a ccdlink_windows_zlib)
endif()
