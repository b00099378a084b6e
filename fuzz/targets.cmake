# The fuzz targets: each is fuzz/<name>_fuzz.cpp with its seeds in fuzz/corpus/<name>/ and the
# inputs that once failed in fuzz/regressions/<name>/. Included by fuzz/CMakeLists.txt (the
# libFuzzer build) and by fuzz/replay.cmake (the corpus replay of every build).
set(CCDLINK_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CCDLINK_FUZZ_TARGETS receiver)
if(EXISTS ${PROJECT_SOURCE_DIR}/src/commands)
  list(APPEND CCDLINK_FUZZ_TARGETS client)
endif()
if(TARGET ccdlink_sim)
  list(APPEND CCDLINK_FUZZ_TARGETS server)
endif()

# What a fuzz target links: the library's private headers, the stand-ins, the simulated camera.
function(ccdlink_fuzz_link target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${CCDLINK_FUZZ_DIR})
  target_link_libraries(${target} PRIVATE ccdlink_internal)
  if(TARGET ccdlink_sim)
    target_link_libraries(${target} PRIVATE ccdlink_sim)
  endif()
endfunction()
