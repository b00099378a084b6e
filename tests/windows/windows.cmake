# The Windows build's tests: the test files that use no POSIX-only interface, and the Windows
# tests of this folder (*_test.cpp). Under Wine (a cross build) each executable is one CTest
# test, since every Wine process takes a moment to start; the Wine prefix lies in the build tree.

# Test files that drive POSIX-only interfaces (processes, descriptors, signals, /proc); the
# client program's test also reads its FITS files back with CFITSIO and fitsverify.
set(CCDLINK_POSIX_ONLY_TESTS robustness_process_test robustness_server_test robustness_socket_test tools_cli_test
    client_tool_test server_service_test)
# The FITS and PNG writers' tests, in a build without CFITSIO and libpng.
if(NOT CCDLINK_TOOLS_FITS_PNG)
  list(APPEND CCDLINK_POSIX_ONLY_TESTS tools_fits_test tools_png_test)
endif()
foreach(name ${CCDLINK_POSIX_ONLY_TESTS})
  list(FILTER TEST_SOURCES EXCLUDE REGEX "/${name}\\.cpp$")
endforeach()
file(GLOB CCDLINK_WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
list(APPEND TEST_SOURCES ${CCDLINK_WINDOWS_TEST_SOURCES})

set(CCDLINK_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix of the tests")

function(ccdlink_windows_test name)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# Once every test is defined: what the Windows tests link beyond the support library, and every
# test of the directory runs in the build's Wine prefix, quietly.
function(ccdlink_windows_tests_finish)
  if(TARGET windows_platform_test AND TARGET ccdlink_tools)
    target_link_libraries(windows_platform_test PRIVATE ccdlink_tools)
  endif()
  # A host program of the library's DLL: the public headers and the DLL alone, sharing the
  # compiler's runtime DLLs with it.
  add_executable(library_dll_test ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/library_dll.cpp)
  target_link_libraries(library_dll_test PRIVATE ccdlink GTest::gtest_main)
  set_target_properties(library_dll_test PROPERTIES CCDLINK_SHARED_RUNTIME ON)
  ccdlink_windows_test(library_dll_test)
  if(CMAKE_CROSSCOMPILING AND CCDLINK_WINE)
    get_property(tests DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY TESTS)
    set_tests_properties(${tests} PROPERTIES
      ENVIRONMENT "WINEPREFIX=${CCDLINK_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  endif()
endfunction()
