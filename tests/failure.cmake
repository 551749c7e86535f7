# Failure tests that need a real window (under Xvfb, sharing the helpers of
# tests/window/); the others are C++ in test_failures.cpp. Needs the Debian
# packages xvfb, xdotool and x11-utils.
foreach(script focus_storm)
  add_test(NAME failure_${script}
           COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/failure/${script}.sh" "$<TARGET_FILE:varleto>")
  # 77: the game has no command line yet, so there is nothing to test.
  set_tests_properties(failure_${script} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77
                                                    LABELS "failure;window")
endforeach()
