# More end-to-end tests of the real game in a real window (the helpers and
# the first ones are in window.cmake): what the title shows, the sound and
# the banner of a new game, Escape in the ending, and the pacing cap. Each
# script starts its own Xvfb display. Needs the Debian packages xvfb,
# xdotool, x11-utils and imagemagick, and python3.
#
# Script, then its time limit in seconds. The ending is reached by replaying
# some 12000 ticks of play in the window, which takes minutes under a
# sanitizer on a busy machine.
set(VARLETO_E2E_TESTS
    title 120
    start_sound 180
    pacing 120
    escape_modes 1200)
list(LENGTH VARLETO_E2E_TESTS n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET VARLETO_E2E_TESTS ${i} script)
  list(GET VARLETO_E2E_TESTS ${j} seconds)
  add_test(NAME window_${script}
           COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/window/${script}.sh" "$<TARGET_FILE:varleto>")
  # 77: a tool is missing, the game has no command line yet, or (pacing) the
  # display holds the game back so that its own cap cannot be seen.
  set_tests_properties(window_${script} PROPERTIES TIMEOUT ${seconds} SKIP_RETURN_CODE 77
                                                   LABELS window)
endforeach()
