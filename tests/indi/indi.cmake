# The INDI driver: its parts without INDI under GoogleTest, and the driver itself run by INDI's
# own programs (indiserver, indi_setprop, indi_getprop, indi_eval) against a ccdlink-server of
# the simulated camera, one shell script per behaviour.
set(indi_tests ${CMAKE_CURRENT_LIST_DIR})

add_executable(indi_parts_test ${indi_tests}/indi_parts_test.cpp)
target_link_libraries(indi_parts_test PRIVATE ccdlink_indi_parts ccdlink_test_support GTest::gtest_main)
gtest_discover_tests(indi_parts_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# Reads the FITS files that INDI's programs saved.
add_executable(indi_fits_tool ${indi_tests}/fits_tool.cpp)
target_include_directories(indi_fits_tool PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(indi_fits_tool PRIVATE ccdlink_tools_output)

find_program(INDISERVER_EXE indiserver REQUIRED)
find_program(FITSVERIFY_EXE fitsverify REQUIRED)
foreach(t acquire spectra failures chain upload config)
  add_test(NAME indi_${t}
    COMMAND ${indi_tests}/${t}_test.sh $<TARGET_FILE:ccdlink-server> $<TARGET_FILE:ccdlink_client>
            $<TARGET_FILE_DIR:indi_ccdlink_ccd> $<TARGET_FILE:indi_fits_tool> ${FITSVERIFY_EXE})
  set_tests_properties(indi_${t} PROPERTIES TIMEOUT 600)
endforeach()
