# End-to-end tests of the real game in a real window: each script starts its
# own Xvfb display (no window manager) and drives the game with xdotool.
# Needs the Debian packages xvfb, xdotool, x11-utils and imagemagick.
foreach(script window keys focus frame sound_failure)
  add_test(NAME window_${script}
           COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/window/${script}.sh" "$<TARGET_FILE:varleto>")
  # 77: the game has no command line yet, so there is nothing to test.
  set_tests_properties(window_${script} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 LABELS window)
endforeach()
