# The developer tool that renders the README's pictures (not a test).
add_executable(varleto_scenes "${CMAKE_SOURCE_DIR}/tools/scenes.cpp")
target_link_libraries(varleto_scenes PRIVATE varleto_game varleto_devices)
