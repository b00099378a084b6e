# Further tests that do not follow the one-file-one-executable pattern.

# Replay of the fuzz corpora.
include(${PROJECT_SOURCE_DIR}/fuzz/replay.cmake)
