# Further tests that do not follow the one-file-one-executable pattern.

# The driver loader's test loads the simulated camera's shared library by its path.
if(TARGET library_driver_test AND TARGET ccdlink_simcam)
  target_compile_definitions(library_driver_test PRIVATE CCDLINK_SIMCAM_PATH="$<TARGET_FILE:ccdlink_simcam>")
  add_dependencies(library_driver_test ccdlink_simcam)
endif()

# Replay of the fuzz corpora.
include(${PROJECT_SOURCE_DIR}/fuzz/replay.cmake)

# The tests of the command-line tools link the tools' library.
if(TARGET ccdlink_tools)
  foreach(t tools_options_test tools_methods_test tools_writers_test tools_session_test)
    if(TARGET ${t})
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
  if(TARGET ccdlink_simcam)
    target_compile_definitions(tools_cli_test PRIVATE CCDLINK_SIMCAM_PATH="$<TARGET_FILE:ccdlink_simcam>")
    add_dependencies(tools_cli_test ccdlink_simcam)
  endif()
endif()

# The example host programs, built against the installed package and run as a pair (by a
# shell script: not in a cross build).
if(TARGET ccdlink_sim AND NOT CMAKE_CROSSCOMPILING)
  set(CCDLINK_EXAMPLE_FLAGS "")
  if(CCDLINK_SANITIZE)
    set(CCDLINK_EXAMPLE_FLAGS "-fsanitize=address,undefined")
  endif()
  add_test(NAME examples_against_installed_package
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/examples_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
            ${CMAKE_CXX_COMPILER} "${CCDLINK_EXAMPLE_FLAGS}")
  set_tests_properties(examples_against_installed_package PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()

# The robustness tests of the server program run it as a process.
if(TARGET robustness_process_test AND TARGET ccdlink-server)
  target_compile_definitions(robustness_process_test PRIVATE CCDLINK_SERVER_EXE="$<TARGET_FILE:ccdlink-server>")
  add_dependencies(robustness_process_test ccdlink-server)
endif()
