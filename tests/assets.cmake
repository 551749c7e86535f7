# The pictures and sounds of assets/ are the output of tools/gen_assets.py.
# assets_regenerate: the generator, run afresh, makes exactly the committed files.
# assets_catalogue: every picture and sound is what the game's lists need.

find_program(SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT SYSTEM_PYTHON3)
  message(WARNING "assets tests skipped: /usr/bin/python3 not found (install python3-cairo and python3-numpy)")
  return()
endif()

add_test(NAME assets_regenerate
         COMMAND ${SYSTEM_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/gen_assets.py
                 --out ${CMAKE_BINARY_DIR}/assets_regen
                 --check ${CMAKE_SOURCE_DIR}/assets)
add_test(NAME assets_catalogue
         COMMAND ${SYSTEM_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/check_assets.py ${CMAKE_SOURCE_DIR}/assets)
set_tests_properties(assets_regenerate assets_catalogue PROPERTIES LABELS assets)
