# Text measured and drawn without allocating (its own program: it replaces
# the global operator new to count).
add_executable(text_no_alloc "${CMAKE_CURRENT_SOURCE_DIR}/text_no_alloc.cpp")
target_link_libraries(text_no_alloc PRIVATE varleto_game varleto_devices)
add_test(NAME TextDrawsWithoutAllocating COMMAND text_no_alloc)
