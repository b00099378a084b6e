# The code made from the command list (src/commands/Commands.toml) and the driver-function list
# (src/driver/DriverFunctions.toml) by cmake/generate.py, at build time, into
# ${CCDLINK_GENERATED_DIR}: never committed. Under it, include/ holds public headers (installed
# with the others), src/ private headers and sources of the library, python/ the bindings,
# fuzz/ the fuzz client's calls, sim/ the simulated camera's export list and capi/ the C
# interface's camera functions and export lists (these also from include/ccdlink/ccdlink_c.h).
# A cross build runs the build machine's python3.

# Debian's interpreter, as the Python package uses it (another python3 may come first on PATH).
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(CCDLINK_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(CCDLINK_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/generate.py)
set(CCDLINK_LISTS ${PROJECT_SOURCE_DIR}/src/commands/Commands.toml ${PROJECT_SOURCE_DIR}/src/driver/DriverFunctions.toml)

# The outputs, as the script names them; a new output of the script reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CCDLINK_GENERATOR})
execute_process(COMMAND ${Python3_EXECUTABLE} ${CCDLINK_GENERATOR} --list-outputs
  OUTPUT_VARIABLE outputs ERROR_VARIABLE error RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${Python3_EXECUTABLE} cannot run cmake/generate.py: ${error}")
endif()
string(REPLACE "\n" ";" outputs "${outputs}")
set(CCDLINK_GENERATED_FILES "")
foreach(output ${outputs})
  list(APPEND CCDLINK_GENERATED_FILES ${CCDLINK_GENERATED_DIR}/${output})
endforeach()

add_custom_command(OUTPUT ${CCDLINK_GENERATED_FILES}
  COMMAND ${Python3_EXECUTABLE} ${CCDLINK_GENERATOR} --source ${PROJECT_SOURCE_DIR} --out ${CCDLINK_GENERATED_DIR}
  DEPENDS ${CCDLINK_GENERATOR} ${CCDLINK_LISTS} ${PROJECT_SOURCE_DIR}/include/ccdlink/ReturnCodes.h
          ${PROJECT_SOURCE_DIR}/include/ccdlink/ccdlink_c.h
  COMMENT "Making the code of the command and driver-function lists"
  VERBATIM)
add_custom_target(ccdlink_generated DEPENDS ${CCDLINK_GENERATED_FILES})
