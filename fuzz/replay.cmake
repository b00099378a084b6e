# The fuzz targets' entry points with a standalone main that replays the committed corpora and
# the kept failing inputs under CTest, in any build (g++ or clang, with or without sanitizers).
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)

foreach(t ${CCDLINK_FUZZ_TARGETS})
  add_executable(fuzz_${t}_replay ${CCDLINK_FUZZ_DIR}/${t}_fuzz.cpp ${CCDLINK_FUZZ_DIR}/ReplayMain.cpp)
  target_link_libraries(fuzz_${t}_replay PRIVATE ccdlink_test_support)
  ccdlink_fuzz_link(fuzz_${t}_replay)
  set(inputs ${CCDLINK_FUZZ_DIR}/corpus/${t})
  if(EXISTS ${CCDLINK_FUZZ_DIR}/regressions/${t})
    list(APPEND inputs ${CCDLINK_FUZZ_DIR}/regressions/${t})
  endif()
  add_test(NAME fuzz_replay_${t} COMMAND fuzz_${t}_replay ${inputs})
  set_tests_properties(fuzz_replay_${t} PROPERTIES TIMEOUT 120)
endforeach()

# The committed seeds are exactly what the generator writes.
add_executable(fuzz_corpus_gen ${CCDLINK_FUZZ_DIR}/corpus_gen.cpp)
target_link_libraries(fuzz_corpus_gen PRIVATE ccdlink_test_support)
ccdlink_fuzz_link(fuzz_corpus_gen)
add_test(NAME fuzz_corpus_up_to_date COMMAND fuzz_corpus_gen --check ${CCDLINK_FUZZ_DIR}/corpus)
