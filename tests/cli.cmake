# The command line seen from outside: a real JSON parser reads every trace
# line of a scripted headless run, and its record must replay it.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME cli.trace_is_json
           COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/cli/check_trace.py"
                   "$<TARGET_FILE:varleto>")
  set_tests_properties(cli.trace_is_json PROPERTIES TIMEOUT 300)
endif()

# The run loop (lock-step input, trace, record) allocates nothing per tick.
add_executable(varleto_run_alloc_check "${CMAKE_CURRENT_LIST_DIR}/cli/run_alloc_main.cpp")
target_link_libraries(varleto_run_alloc_check PRIVATE varleto_game varleto_devices)
add_test(NAME cli.run_allocates_nothing_per_tick COMMAND varleto_run_alloc_check)

# A real window (Xvfb) and a headless run of the same replay agree.
find_program(VARLETO_XVFB_RUN xvfb-run)
if(VARLETO_XVFB_RUN)
  add_test(NAME cli.window_matches_headless
           COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/cli/window_matches_headless.sh"
                   "$<TARGET_FILE:varleto>")
  set_tests_properties(cli.window_matches_headless PROPERTIES TIMEOUT 120)
endif()
