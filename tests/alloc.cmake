# No allocation while ticks run.
add_executable(varleto_alloc_check "${CMAKE_CURRENT_LIST_DIR}/alloc_main.cpp")
target_link_libraries(varleto_alloc_check PRIVATE varleto_game varleto_devices)
add_test(NAME no_allocation_while_ticking COMMAND varleto_alloc_check)
