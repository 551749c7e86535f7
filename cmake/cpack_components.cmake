# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE): the score
# server's package needs the page's built site; without it only the game's
# package is made, and one line says why.
list(FIND CPACK_COMPONENTS_ALL server _varleto_server)
if(NOT _varleto_server EQUAL -1 AND NOT EXISTS "${CPACK_VARLETO_SITE_DIR}/index.html")
  list(REMOVE_ITEM CPACK_COMPONENTS_ALL server)
  message(STATUS "varleto-server package skipped: the page's site "
                 "${CPACK_VARLETO_SITE_DIR}/index.html is not built (run tools/build-web); "
                 "making the game's package only")
endif()
