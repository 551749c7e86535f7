# varleto_soak: long random-play runs on demand (not part of the test run;
# the test program has a short one). Example: varleto_soak --ticks 1000000
add_executable(varleto_soak "${CMAKE_CURRENT_LIST_DIR}/soak_main.cpp")
target_link_libraries(varleto_soak PRIVATE varleto_game)
