# Installing and packaging: the installed tree, the Debian package, and
# installing that package into the system (root only).
set(_varleto_install_tests "${CMAKE_CURRENT_LIST_DIR}/install")

add_test(NAME install_tree
         COMMAND bash "${_varleto_install_tests}/install_tree.sh" "${CMAKE_BINARY_DIR}"
                 "${PROJECT_VERSION}")
set_tests_properties(install_tree PROPERTIES TIMEOUT 300)

# A package of a sanitizer build would need the sanitizer runtime, which it
# does not declare: the package is made and tried from optimised builds only.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  set(_varleto_deb_dir "${CMAKE_BINARY_DIR}/tests/deb")
  add_test(NAME deb_package
           COMMAND bash "${_varleto_install_tests}/deb_package.sh" "${CMAKE_BINARY_DIR}"
                   "${PROJECT_VERSION}" "${_varleto_deb_dir}")
  add_test(NAME deb_install
           COMMAND bash "${_varleto_install_tests}/deb_install.sh" "${PROJECT_VERSION}"
                   "${_varleto_deb_dir}")
  set_tests_properties(deb_package PROPERTIES TIMEOUT 300 FIXTURES_SETUP varleto_deb)
  set_tests_properties(deb_install PROPERTIES TIMEOUT 900 FIXTURES_REQUIRED varleto_deb
                       SKIP_RETURN_CODE 77 RUN_SERIAL ON)
endif()
