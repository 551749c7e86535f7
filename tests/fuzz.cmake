# A short fuzzing run of the replay reader and the lock-step control lines:
# fuzz/ is built with clang++ as its own project in fuzz-build/, then each
# harness runs 20000 inputs over a copy of tests/fuzz/. Skipped without
# clang++. A longer run: see the top of fuzz/CMakeLists.txt.
add_test(NAME fuzz.short
         COMMAND bash "${CMAKE_SOURCE_DIR}/fuzz/run.sh" "${CMAKE_COMMAND}" "${CMAKE_SOURCE_DIR}"
                 "${CMAKE_BINARY_DIR}/fuzz-build" "${CMAKE_GENERATOR}")
set_tests_properties(fuzz.short PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 LABELS fuzz)
