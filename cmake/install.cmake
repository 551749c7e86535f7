# Installing Varleto on a desktop: the menu entry, its icons, the AppStream
# metadata, the manual page and the licence, next to the program that the
# top-level list installs. Also sets up CPack to make the Debian package
# (`cmake --build build --target package`, or `cpack --config
# build/CPackConfig.cmake`).
#
# The version comes from project() only: the metadata and the manual page are
# filled in from PROJECT_VERSION when configuring.

# The day this version was released; move it along with the project version.
set(VARLETO_RELEASE_DATE "2026-12-18")

# The AppStream component id; the metadata file is named after it.
set(VARLETO_APPSTREAM_ID "io.github.varleto.Varleto")

# Directories in the tree and in the package are rwxr-xr-x whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(_varleto_data "${CMAKE_CURRENT_LIST_DIR}/../data")
cmake_path(NORMAL_PATH _varleto_data)

configure_file("${_varleto_data}/${VARLETO_APPSTREAM_ID}.metainfo.xml.in"
               "${CMAKE_BINARY_DIR}/data/${VARLETO_APPSTREAM_ID}.metainfo.xml" @ONLY)
configure_file("${_varleto_data}/varleto.6.in" "${CMAKE_BINARY_DIR}/data/varleto.6" @ONLY)

install(FILES "${_varleto_data}/varleto.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_BINARY_DIR}/data/${VARLETO_APPSTREAM_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${CMAKE_BINARY_DIR}/data/varleto.6" DESTINATION "${CMAKE_INSTALL_MANDIR}/man6")
install(FILES "${_varleto_data}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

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
    endif()")
  install(FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
          RENAME varleto.png)
endforeach()

# The Debian package.
set(VARLETO_PACKAGE_MAINTAINER "The Varleto developers <varleto@example.org>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varleto)
set(CPACK_PACKAGE_VENDOR "The Varleto developers")
set(CPACK_PACKAGE_CONTACT "${VARLETO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description, wrapped for package tools.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Fly a small rocket over a field of stars, break meteors into smaller\n"
       "ones, collect the bonus objects they leave behind, clear ten phases,\n"
       "and be rewarded with a landing on Mars. Plays with the keyboard, a\n"
       "joystick or a game controller. The game texts are in Portuguese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARLETO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the program loads at run time: SDL2 with its mixer and text
# libraries, fontconfig and the segment font that stands in for "Painel", and
# the C and C++ runtime that every build of it links.
set(VARLETO_DEB_DEPENDS
    libsdl2-2.0-0 libsdl2-mixer-2.0-0 libsdl2-ttf-2.0-0 fontconfig fonts-dseg
    libc6 libstdc++6 libgcc-s1)
list(JOIN VARLETO_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
