# The fuzz targets: each is fuzz/<name>_fuzz.cpp; its seeds are made from the command table
# (Seeds.cpp), inputs worth keeping go to fuzz/corpus/<name>/ and those that once failed to
# fuzz/regressions/<name>/. Included by fuzz/CMakeLists.txt (the libFuzzer build) and by
# fuzz/replay.cmake (the replay of every build).
set(CCDLINK_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CCDLINK_FUZZ_TARGETS receiver client server)

# What a fuzz target links: the library's private headers, the stand-ins, the simulated camera.
function(ccdlink_fuzz_link target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${CCDLINK_FUZZ_DIR}
                                               ${CCDLINK_GENERATED_DIR}/fuzz)
  target_link_libraries(${target} PRIVATE ccdlink_internal)
  target_link_libraries(${target} PRIVATE ccdlink_sim)
endfunction()
