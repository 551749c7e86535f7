# The command line seen from outside: a real JSON parser reads every trace
# line of a scripted headless run, and its record must replay it.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME cli.trace_is_json
           COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/cli/check_trace.py"
                   "$<TARGET_FILE:varleto>")
  set_tests_properties(cli.trace_is_json PROPERTIES TIMEOUT 300)
endif()
