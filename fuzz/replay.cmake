# The fuzz targets' entry points with a standalone main that replays, under CTest in any build
# (g++ or clang, with or without sanitizers), the seeds made from the command table and the
# inputs kept in fuzz/corpus/<target>/ and fuzz/regressions/<target>/.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

# The libFuzzer build (fuzz/CMakeLists.txt) makes the seeds' library when it is on.
if(NOT TARGET fuzz_seeds)
  add_library(fuzz_seeds STATIC ${CCDLINK_FUZZ_DIR}/Seeds.cpp)
  target_link_libraries(fuzz_seeds PUBLIC ccdlink_test_support)
  ccdlink_fuzz_link(fuzz_seeds)
endif()

foreach(t ${CCDLINK_FUZZ_TARGETS})
  add_executable(fuzz_${t}_replay ${CCDLINK_FUZZ_DIR}/${t}_fuzz.cpp ${CCDLINK_FUZZ_DIR}/ReplayMain.cpp)
  target_link_libraries(fuzz_${t}_replay PRIVATE fuzz_seeds)
  ccdlink_fuzz_link(fuzz_${t}_replay)
  set(inputs "")
  foreach(kept corpus regressions)
    if(EXISTS ${CCDLINK_FUZZ_DIR}/${kept}/${t})
      list(APPEND inputs ${CCDLINK_FUZZ_DIR}/${kept}/${t})
    endif()
  endforeach()
  add_test(NAME fuzz_replay_${t} COMMAND fuzz_${t}_replay --seeds ${t} ${inputs})
  set_tests_properties(fuzz_replay_${t} PROPERTIES TIMEOUT 120)
endforeach()
