# Further tests that do not follow the one-file-one-executable pattern.

# The driver loader's test loads the simulated camera's shared library by its path.
target_compile_definitions(library_driver_test PRIVATE CCDLINK_SIMCAM_PATH="$<TARGET_FILE:ccdlink_simcam>")
add_dependencies(library_driver_test ccdlink_simcam)

# Replay of the fuzz corpora.
include(${PROJECT_SOURCE_DIR}/fuzz/replay.cmake)

# The tests of the command-line tools (tools_*_test) link the tools' library.
if(TARGET ccdlink_tools)
  foreach(src ${TEST_SOURCES})
    get_filename_component(t ${src} NAME_WE)
    if(t MATCHES "^tools_")
      target_link_libraries(${t} PRIVATE ccdlink_tools)
    endif()
  endforeach()
endif()

# The command-line programs driven as processes: the test knows where they are.
if(TARGET tools_cli_test AND TARGET ccdlink-server AND TARGET ccdlink_client)
  target_link_libraries(tools_cli_test PRIVATE ccdlink_tools)
  target_compile_definitions(tools_cli_test PRIVATE
    CCDLINK_SERVER_EXE="$<TARGET_FILE:ccdlink-server>" CCDLINK_CLIENT_EXE="$<TARGET_FILE:ccdlink_client>")
  add_dependencies(tools_cli_test ccdlink-server ccdlink_client)
  target_compile_definitions(tools_cli_test PRIVATE CCDLINK_SIMCAM_PATH="$<TARGET_FILE:ccdlink_simcam>")
  add_dependencies(tools_cli_test ccdlink_simcam)
endif()

# The example host programs, built against the installed package and run as a pair (by a
# shell script: not in a cross build).
if(NOT CMAKE_CROSSCOMPILING)
  set(CCDLINK_EXAMPLE_FLAGS "")
  if(CCDLINK_SANITIZE)
    set(CCDLINK_EXAMPLE_FLAGS "-fsanitize=address,undefined")
  endif()
  add_test(NAME examples_against_installed_package
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/examples_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
            ${CMAKE_CXX_COMPILER} "${CCDLINK_EXAMPLE_FLAGS}")
  set_tests_properties(examples_against_installed_package PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()

# The client program driven as a process against a serving link of the test, its FITS files
# checked by fitsverify (scripts/deps.sh installs it).
if(TARGET client_tool_test AND TARGET ccdlink_client)
  find_program(FITSVERIFY_EXE fitsverify REQUIRED)
  target_compile_definitions(client_tool_test PRIVATE
    CCDLINK_CLIENT_EXE="$<TARGET_FILE:ccdlink_client>" FITSVERIFY_EXE="${FITSVERIFY_EXE}")
  target_link_libraries(client_tool_test PRIVATE ccdlink_tools)
  add_dependencies(client_tool_test ccdlink_client)
endif()

# The robustness tests of the server program run it as a process.
if(TARGET robustness_process_test AND TARGET ccdlink-server)
  target_compile_definitions(robustness_process_test PRIVATE CCDLINK_SERVER_EXE="$<TARGET_FILE:ccdlink-server>")
  add_dependencies(robustness_process_test ccdlink-server)
endif()

# The generator of the per-command code, on the lists and on lists with faults (the build
# machine's python3, in a cross build too).
add_test(NAME generator COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/generator/test_generate.py)
set_tests_properties(generator PROPERTIES TIMEOUT 120)

# The private core's folders and the tools' rooms include each other one way only; the check
# itself is tried on trees of its own.
add_test(NAME layering COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/layering_test.sh ${PROJECT_SOURCE_DIR})
add_test(NAME layering_check_catches_upward_includes
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/layering_fixture_test.sh ${CMAKE_CURRENT_SOURCE_DIR}/layering_test.sh)

# The server program's tests run both programs and link the tools' library. A driver library
# whose dependency is missing (built where the loader does not look for it) shows the loader's
# reason.
if(TARGET server_tool_test AND TARGET ccdlink-server AND TARGET ccdlink_client)
  target_link_libraries(server_tool_test PRIVATE ccdlink_tools)
  target_compile_definitions(server_tool_test PRIVATE
    CCDLINK_SERVER_EXE="$<TARGET_FILE:ccdlink-server>" CCDLINK_CLIENT_EXE="$<TARGET_FILE:ccdlink_client>"
    CCDLINK_PROJECT_VERSION="${PROJECT_VERSION}")
  add_dependencies(server_tool_test ccdlink-server ccdlink_client)
  if(NOT WIN32)
    set(missing_dir ${CMAKE_CURRENT_BINARY_DIR}/missing-dependency)
    file(WRITE ${missing_dir}/missing.cpp "int ccdlink_test_missing() { return 1; }\n")
    file(WRITE ${missing_dir}/needs_missing.cpp
         "int ccdlink_test_missing();\nint ccdlink_test_needs_missing() { return ccdlink_test_missing(); }\n")
    add_library(ccdlink_test_missing SHARED ${missing_dir}/missing.cpp)
    set_target_properties(ccdlink_test_missing PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${missing_dir}/elsewhere)
    add_library(ccdlink_test_needs_missing SHARED ${missing_dir}/needs_missing.cpp)
    target_link_libraries(ccdlink_test_needs_missing PRIVATE ccdlink_test_missing)
    set_target_properties(ccdlink_test_needs_missing PROPERTIES SKIP_BUILD_RPATH ON)
    target_compile_definitions(server_tool_test PRIVATE
      CCDLINK_NEEDS_MISSING_LIBRARY="$<TARGET_FILE:ccdlink_test_needs_missing>")
    add_dependencies(server_tool_test ccdlink_test_needs_missing)
  endif()
endif()

# The web program: its own tests, which link the tools' library, only where it is built; and
# its page in the system's headless Chromium, driven by puppeteer-core (installed by npm into
# the build folder from the committed lock file).
# (Not in a cross build: the browser runs the build machine's programs; the Windows build's web
# program is tested under Wine by its unit tests and tests/windows/cross_test.sh.)
if(CCDLINK_TOOLS_HAVE_WEB AND TARGET ccdlink-server AND TARGET ccdlink_client AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME web_page_in_browser
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/browser/run.sh ${CMAKE_CURRENT_BINARY_DIR}/browser-tests
            $<TARGET_FILE:ccdlink-server> $<TARGET_FILE:ccdlink_client>)
  set_tests_properties(web_page_in_browser PROPERTIES TIMEOUT 300)
endif()

# The configuration file that the package installs, as the build makes it (cmake/Package.cmake,
# which is read after this folder, in every build but the Windows one).
if(TARGET tools_server_config_test AND NOT WIN32)
  target_compile_definitions(tools_server_config_test PRIVATE
    CCDLINK_PACKAGED_CONFIG="${PROJECT_BINARY_DIR}/packaging/server.conf")
endif()

# The server program as a service runs it: configuration file, log file, service manager.
if(TARGET server_service_test AND TARGET ccdlink-server AND TARGET ccdlink_client)
  target_compile_definitions(server_service_test PRIVATE
    CCDLINK_SERVER_EXE="$<TARGET_FILE:ccdlink-server>" CCDLINK_CLIENT_EXE="$<TARGET_FILE:ccdlink_client>")
  add_dependencies(server_service_test ccdlink-server ccdlink_client)
endif()

# The service's units, and the Debian package built, installed into this computer, run and
# purged again. The package is a release build of its own, left out of the sanitizers' build;
# it installs into the computer, so it runs alone.
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32 AND TARGET ccdlink-server)
  add_test(NAME systemd_units_verify
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/units_test.sh ${PROJECT_BINARY_DIR}/packaging $<TARGET_FILE:ccdlink-server>)
  set_tests_properties(systemd_units_verify PROPERTIES TIMEOUT 120)
  add_test(NAME install_stays_in_prefix
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/install_prefix_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(install_stays_in_prefix PROPERTIES TIMEOUT 300)
  if(NOT CCDLINK_SANITIZE)
    add_test(NAME debian_package_install_run_remove
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/package_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/package)
    set_tests_properties(debian_package_install_run_remove PROPERTIES TIMEOUT 1800 RUN_SERIAL TRUE SKIP_RETURN_CODE 77)
  endif()
endif()
