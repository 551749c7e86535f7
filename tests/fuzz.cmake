# A short fuzzing run of the replay reader, the lock-step control lines and
# the PNG decoder: fuzz/ is built with clang++ as its own project in
# fuzz-build/, then each harness runs its inputs over a copy of tests/fuzz/.
# Skipped without clang++. A longer run: see the top of fuzz/CMakeLists.txt.
# clang++ with libFuzzer's runtime (libclang-rt-dev).
find_program(VARLETO_CLANGXX NAMES clang++ clang++-14)
set(_varleto_fuzzer FALSE)
if(VARLETO_CLANGXX)
  # Asked of the compiler itself: where its runtime lies differs between
  # releases (clang 19 names a per-target folder that Debian 13 does not use).
  set(_varleto_probe "${CMAKE_BINARY_DIR}/fuzzer-probe")
  file(WRITE "${_varleto_probe}.cpp"
       "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(COMMAND "${VARLETO_CLANGXX}" -fsanitize=fuzzer "${_varleto_probe}.cpp"
                          -o "${_varleto_probe}"
                  RESULT_VARIABLE _varleto_fuzzer_built OUTPUT_QUIET ERROR_QUIET)
  if(_varleto_fuzzer_built EQUAL 0)
    set(_varleto_fuzzer TRUE)
  endif()
endif()
varleto_test_tool("clang++ with libFuzzer" "${_varleto_fuzzer}" "fuzz.short (it skips without them)"
                  "clang and libclang-rt-dev")
add_test(NAME fuzz.short
         COMMAND bash "${CMAKE_SOURCE_DIR}/fuzz/run.sh" "${CMAKE_COMMAND}" "${CMAKE_SOURCE_DIR}"
                 "${CMAKE_BINARY_DIR}/fuzz-build" "${CMAKE_GENERATOR}")
set_tests_properties(fuzz.short PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 LABELS fuzz)
