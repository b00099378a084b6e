# Further tests that do not follow the one-file-one-executable pattern.

# The driver loader's test loads the simulated camera's shared library by its path.
if(TARGET library_driver_test AND TARGET ccdlink_simcam)
  target_compile_definitions(library_driver_test PRIVATE CCDLINK_SIMCAM_PATH="$<TARGET_FILE:ccdlink_simcam>")
  add_dependencies(library_driver_test ccdlink_simcam)
endif()

# Replay of the fuzz corpora.
include(${PROJECT_SOURCE_DIR}/fuzz/replay.cmake)
