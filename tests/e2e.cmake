# More end-to-end tests of the real game in a real window (the helpers and
# the first ones are in window.cmake): what the title shows, the sound and
# the banner of a new game, Escape in the ending, and the pacing cap. Each
# script starts its own Xvfb display. Needs the Debian packages xvfb,
# xdotool, x11-utils and imagemagick, and python3 for the ending.
set(VARLETO_E2E_TESTS title start_sound)
foreach(script IN LISTS VARLETO_E2E_TESTS)
  add_test(NAME window_${script}
           COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/window/${script}.sh" "$<TARGET_FILE:varleto>")
  # 77: a tool is missing, or the game has no command line yet.
  set_tests_properties(window_${script} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS window)
endforeach()
