# Installing Varleto: the game (component "game": the program in bin/, or
# games/ for the system's prefix /usr, the
# menu entry, its icons, the AppStream metadata, the manual page, the
# licence and the changelog), and, when the tree builds it, the score server
# (component "server": the program, the page's site, its systemd unit, its
# settings in /etc/default, its manual page). Also sets up CPack to make one
# Debian package of each (`cmake --build build --target package`, or `cpack
# --config build/CPackConfig.cmake`).
#
# The version comes from project() only: the metadata, the manual pages and
# the changelog are filled in from PROJECT_VERSION when configuring.

# The day this version was released; move it along with the project version.
set(VARLETO_RELEASE_DATE "2026-12-18")

# The AppStream component id; the metadata file is named after it.
set(VARLETO_APPSTREAM_ID "io.github.varleto.Varleto")

# Directories in the tree and in the package are rwxr-xr-x whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(_varleto_data "${CMAKE_CURRENT_LIST_DIR}/../data")
cmake_path(NORMAL_PATH _varleto_data)
set(_varleto_built "${CMAKE_BINARY_DIR}/data")

# Debian keeps the system's games in /usr/games: the program goes to games/
# under the prefix /usr (the package's), and to bin/ under any other prefix,
# where the shell finds it (~/.local/bin for `--prefix ~/.local`, on the PATH
# of Debian's login shells); its manual page goes to section 6. The prefix is
# known only when installing (`cmake --install --prefix` picks it then), so
# the choice is made then; a folder given here is used under every prefix.
set(VARLETO_GAME_BINDIR "" CACHE STRING
    "Where the game goes, relative to the prefix (empty: games for /usr, else bin)")

configure_file("${_varleto_data}/${VARLETO_APPSTREAM_ID}.metainfo.xml.in"
               "${_varleto_built}/${VARLETO_APPSTREAM_ID}.metainfo.xml" @ONLY)

# The maintainer of the packages, who signs the changelog.
set(VARLETO_PACKAGE_MAINTAINER "The Varleto developers <varleto@example.org>"
    CACHE STRING "Maintainer field of the Debian packages: Name <address>")

# The changelog's date, in the form Debian's changelog has.
execute_process(COMMAND env LC_ALL=C date -u -R -d "${VARLETO_RELEASE_DATE} 00:00:00 UTC"
                OUTPUT_VARIABLE VARLETO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

# varleto_gzip(IN OUT): OUT is IN compressed as Debian wants manual pages and
# changelogs: the best compression, and neither name nor time stored, so that
# the same sources make the same package.
find_program(VARLETO_GZIP gzip REQUIRED)
function(varleto_gzip in out)
  execute_process(COMMAND "${VARLETO_GZIP}" -9 -n -c INPUT_FILE "${in}" OUTPUT_FILE "${out}"
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()
# Configured, then compressed, every time CMake configures (configure_file
# makes a changed template configure again).
function(varleto_configure_gz template name)
  configure_file("${template}" "${_varleto_built}/${name}" @ONLY)
  varleto_gzip("${_varleto_built}/${name}" "${_varleto_built}/${name}.gz")
endfunction()
varleto_configure_gz("${_varleto_data}/varleto.6.in" varleto.6)
varleto_configure_gz("${_varleto_data}/changelog.in" changelog)

install(CODE "
  string(REGEX REPLACE \"(.)/+\$\" \"\\\\1\" _varleto_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(NOT \"${VARLETO_GAME_BINDIR}\" STREQUAL \"\")
    set(_varleto_game_bindir \"${VARLETO_GAME_BINDIR}\")
  elseif(_varleto_prefix STREQUAL \"/usr\")
    set(_varleto_game_bindir games)
  else()
    set(_varleto_game_bindir bin)
  endif()" COMPONENT game)
install(TARGETS varleto RUNTIME DESTINATION "\${_varleto_game_bindir}" COMPONENT game)

# The desktop entry starts the game where it was installed, which is known
# only when installing (`cmake --install --prefix` picks it then): the entry
# is written with that path, quoted as the desktop entry format wants.
configure_file("${CMAKE_CURRENT_LIST_DIR}/install_desktop_entry.cmake.in"
               "${_varleto_built}/install_desktop_entry.cmake" @ONLY)
install(SCRIPT "${_varleto_built}/install_desktop_entry.cmake" COMPONENT game)
install(FILES "${_varleto_built}/${VARLETO_APPSTREAM_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT game)
install(FILES "${_varleto_built}/varleto.6.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man6"
        COMPONENT game)
install(FILES "${_varleto_data}/copyright" "${_varleto_built}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/varleto" COMPONENT game)

# The icons are drawn by the asset generator into assets/icons/varleto-<size>.png.
# All four belong to the installed game: without them configuring warns, and
# installing and packaging stop with a message that says what to do.
set(VARLETO_ICON_SIZES 32 64 128 256)
set(_varleto_icons_missing "")
foreach(size IN LISTS VARLETO_ICON_SIZES)
  set(icon "${CMAKE_SOURCE_DIR}/assets/icons/varleto-${size}.png")
  if(NOT EXISTS "${icon}")
    list(APPEND _varleto_icons_missing "assets/icons/varleto-${size}.png")
  endif()
endforeach()
if(_varleto_icons_missing)
  list(JOIN _varleto_icons_missing ", " _varleto_icons_missing)
  message(WARNING "Varleto's icons are missing (${_varleto_icons_missing}): "
                  "`cmake --install` and the Debian package will fail until the asset "
                  "generator has written them into assets/icons/; then configure again.")
endif()
foreach(size IN LISTS VARLETO_ICON_SIZES)
  set(icon "${CMAKE_SOURCE_DIR}/assets/icons/varleto-${size}.png")
  install(CODE "
    if(NOT EXISTS \"${icon}\")
      message(FATAL_ERROR \"cannot install ${icon}: the icon has not been made; run the asset \"
                          \"generator in tools/ to write assets/icons/, then build again\")
    endif()" COMPONENT game)
  install(FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
          RENAME varleto.png COMPONENT game)
endforeach()

# The score server: its program, the page it serves, its systemd unit and
# its settings, when the tree builds the server (its folder comes before
# this file). None of it is part of a plain `cmake --install`, which installs
# the game alone: `--component server` installs it, and the server's package
# has it.
set(VARLETO_SITE_DIR "${CMAKE_SOURCE_DIR}/build-web/site"
    CACHE PATH "The page's built site (tools/build-web writes build-web/site), served by the score server and installed with it")
# Where systemd looks for the units of packages: /usr/lib/systemd/system.
set(VARLETO_INSTALL_UNITDIR "lib/systemd/system" CACHE STRING
    "Where the score server's systemd unit goes, relative to the prefix")
varleto_configure_gz("${_varleto_data}/varleto-server.1.in" varleto-server.1)
configure_file("${CMAKE_CURRENT_LIST_DIR}/install_server_settings.cmake.in"
               "${_varleto_built}/install_server_settings.cmake" @ONLY)

function(varleto_install_server)
  install(TARGETS varleto-server RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT server
          EXCLUDE_FROM_ALL)
  install(CODE "
    if(NOT EXISTS \"${VARLETO_SITE_DIR}/index.html\")
      message(FATAL_ERROR \"cannot install the score server's site: ${VARLETO_SITE_DIR}/index.html \"
                          \"is missing; run tools/build-web, or configure with -DVARLETO_SITE_DIR= \"
                          \"naming a built site\")
    endif()" COMPONENT server EXCLUDE_FROM_ALL)
  install(DIRECTORY "${VARLETO_SITE_DIR}/" DESTINATION "${CMAKE_INSTALL_DATADIR}/varleto/site"
          COMPONENT server EXCLUDE_FROM_ALL
          FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(SCRIPT "${_varleto_built}/install_server_settings.cmake" COMPONENT server EXCLUDE_FROM_ALL)
  install(FILES "${_varleto_built}/varleto-server.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
          COMPONENT server EXCLUDE_FROM_ALL)
  install(FILES "${_varleto_data}/copyright" "${_varleto_built}/changelog.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/varleto-server" COMPONENT server
          EXCLUDE_FROM_ALL)
endfunction()

# The Debian packages: varleto (the game), and varleto-server when the tree
# builds the server.

macro(varleto_packages)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME varleto)
  set(CPACK_PACKAGE_VENDOR "The Varleto developers")
  set(CPACK_PACKAGE_CONTACT "${VARLETO_PACKAGE_MAINTAINER}")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  # Each package's description starts with its own synopsis. CPack would put
  # a summary of its own in front of both unless the summary is CPack's
  # default, which it then leaves out.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
  # The settings file goes to /etc whatever the prefix: the packages are
  # staged under DESTDIR with the prefix /usr, so that installing sees
  # the real prefix and puts /etc outside it.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL game)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARLETO_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SOURCE varleto)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_GAME_PACKAGE_NAME varleto)
  set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
  string(CONCAT CPACK_DEBIAN_GAME_DESCRIPTION
         "${PROJECT_DESCRIPTION}\n"
         "Fly a small rocket over a field of stars, break meteors into smaller\n"
         "ones, collect the bonus objects they leave behind, clear ten phases,\n"
         "and be rewarded with a landing on Mars. Plays with the keyboard, a\n"
         "joystick or a game controller. The game texts are in Portuguese.")
  # What the program loads at run time: SDL2 and its text library,
  # fontconfig and the segment font that stands in for "Painel",
  # and the C and C++ runtime that every build of it links.
  set(VARLETO_DEB_DEPENDS
      libsdl2-2.0-0 libsdl2-ttf-2.0-0 fontconfig fonts-dseg
      libc6 libstdc++6 libgcc-s1)
  # FFmpeg's libraries for --video: Debian names each package after its
  # library's major version (libavcodec59 on Debian 12, libavcodec61 on 13),
  # the version pkg-config reports for the one the build links.
  foreach(_lib libavcodec libavformat libavutil libswscale libswresample)
    execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --modversion ${_lib}
                    OUTPUT_VARIABLE _version OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX MATCH "^[0-9]+" _major "${_version}")
    if(_major)
      list(APPEND VARLETO_DEB_DEPENDS ${_lib}${_major})
    endif()
  endforeach()
  list(JOIN VARLETO_DEB_DEPENDS ", " CPACK_DEBIAN_GAME_PACKAGE_DEPENDS)

  if(TARGET varleto-server)
    varleto_install_server()
    list(APPEND CPACK_COMPONENTS_ALL server)
    set(CPACK_DEBIAN_SERVER_PACKAGE_NAME varleto-server)
    set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
    string(CONCAT CPACK_DEBIAN_SERVER_DESCRIPTION
           "score server of the arcade space shooter Varleto\n"
           "Keeps the all-time and daily boards of Varleto, the page of the game\n"
           "and the program for the desktop: a submitted game is verified by\n"
           "playing its replay. Serves the page too, at the same address, and runs\n"
           "as a systemd service with its scores in SQLite, or in PostgreSQL\n"
           "for several servers that share one board.")
    # The libraries it links, as dpkg-shlibdeps finds them.
    set(CPACK_DEBIAN_SERVER_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
        "${_varleto_data}/debian-server/conffiles" "${_varleto_data}/debian-server/postinst"
        "${_varleto_data}/debian-server/prerm" "${_varleto_data}/debian-server/postrm")
  endif()
  # Programs that play: the Python module for Debian's python3, and the C
  # library with its header and pkg-config file, when the tree builds them.
  if(VARLETO_PYTHON_MODULE AND TARGET varleto-agents)
    install(FILES "${_varleto_data}/copyright" "${_varleto_built}/changelog.gz"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/python3-varleto" COMPONENT python)
    install(FILES "${_varleto_data}/copyright" "${_varleto_built}/changelog.gz"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/libvarleto-agents-dev"
            COMPONENT agents_dev)
    list(APPEND CPACK_COMPONENTS_ALL python agents_dev)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-varleto)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
           "arcade space shooter Varleto for programs that play (Python 3)\n"
           "Gymnasium environments of the game Varleto: the same run as the\n"
           "program, tick for tick, with rewards, the game's state as arrays, frames\n"
           "for pixel learners made where the game runs, and replays that the game\n"
           "plays back and the score server verifies. A vector of environments\n"
           "steps many games on threads.")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
    # The module is built for one Python: that version's python3 only.
    list(GET VARLETO_PYTHON3_VERSION 0 _varleto_py_major)
    list(GET VARLETO_PYTHON3_VERSION 1 _varleto_py_minor)
    math(EXPR _varleto_py_next "${_varleto_py_minor} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${_varleto_py_major}.${_varleto_py_minor}), python3 (<< ${_varleto_py_major}.${_varleto_py_next}), python3-numpy")
    set(CPACK_DEBIAN_AGENTS_DEV_PACKAGE_NAME libvarleto-agents-dev)
    set(CPACK_DEBIAN_AGENTS_DEV_PACKAGE_SECTION libdevel)
    string(CONCAT CPACK_DEBIAN_AGENTS_DEV_DESCRIPTION
           "arcade space shooter Varleto for programs that play (C library)\n"
           "Environments of the game Varleto and pools of them on threads, through\n"
           "a plain C interface that any language can bind: the same run as the\n"
           "program, tick for tick, its state, frames and replays. A static\n"
           "library, its header and its pkg-config file (varleto-agents).")
    # The C++ library of the compiler that built it, which a program linking
    # the archive needs.
    string(REGEX MATCH "^[0-9]+" _varleto_gcc "${CMAKE_CXX_COMPILER_VERSION}")
    set(CPACK_DEBIAN_AGENTS_DEV_PACKAGE_DEPENDS "libstdc++-${_varleto_gcc}-dev")
  endif()
  # The server's package holds the page's site: made when the site is built
  # (tools/build-web), and otherwise left out with one line that says so,
  # while the game's package is made either way. Decided when packaging,
  # since the site may be built after configuring.
  set(CPACK_VARLETO_SITE_DIR "${VARLETO_SITE_DIR}")
  set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/cpack_components.cmake")
  include(CPack)
endmacro()
varleto_packages()
