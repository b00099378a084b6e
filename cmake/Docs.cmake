# The API reference of the public headers (doxygen), as the target `docs` into build/docs/html,
# and as a test that fails on any warning: every public declaration documented, every \param
# naming a parameter.
find_package(Doxygen QUIET)
if(NOT DOXYGEN_EXECUTABLE)
  message(STATUS "API reference left out: needs doxygen")
  return()
endif()
set(CCDLINK_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
set(CCDLINK_DOCS_INPUT
    "${PROJECT_SOURCE_DIR}/include/ccdlink ${CCDLINK_GENERATED_DIR}/include/ccdlink ${PROJECT_SOURCE_DIR}/sim/include/ccdlink")
set(CCDLINK_DOCS_STRIP "${PROJECT_SOURCE_DIR}/include ${CCDLINK_GENERATED_DIR}/include ${PROJECT_SOURCE_DIR}/sim/include")
set(CCDLINK_DOCS_WARN_AS_ERROR FAIL_ON_WARNINGS)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${CCDLINK_DOCS_DIR}/Doxyfile @ONLY)
add_custom_target(docs
  COMMAND ${DOXYGEN_EXECUTABLE} ${CCDLINK_DOCS_DIR}/Doxyfile
  DEPENDS ccdlink_generated
  WORKING_DIRECTORY ${CCDLINK_DOCS_DIR}
  COMMENT "Making the API reference in ${CCDLINK_DOCS_DIR}/html"
  VERBATIM)
if(CCDLINK_BUILD_TESTS)
  add_test(NAME api_reference COMMAND ${DOXYGEN_EXECUTABLE} ${CCDLINK_DOCS_DIR}/Doxyfile
    WORKING_DIRECTORY ${CCDLINK_DOCS_DIR})
endif()
