# The stand-in client package (packaging/standin/), built when no real client
# package is given (settings.cmake sets ZAV_USE_STANDIN_PACKAGE and the output
# path ZAV_PACKAGE_FILE). The target zav_standin_package produces the file.

if(ZAV_USE_STANDIN_PACKAGE)
  find_program(ZAV_DPKG_DEB dpkg-deb)
  if(NOT ZAV_DPKG_DEB)
    message(FATAL_ERROR "dpkg-deb is needed to build the stand-in client package (Debian package dpkg).")
  endif()

  set(_zav_standin_dir "${CMAKE_CURRENT_LIST_DIR}/../packaging/standin")
  cmake_path(NORMAL_PATH _zav_standin_dir)
  # Every file there is an input: any change rebuilds the package.
  file(GLOB_RECURSE _zav_standin_inputs CONFIGURE_DEPENDS "${_zav_standin_dir}/*")

  add_custom_command(
    OUTPUT "${ZAV_PACKAGE_FILE}"
    COMMAND ${CMAKE_COMMAND} -E env "DPKG_DEB=${ZAV_DPKG_DEB}"
            /bin/sh "${_zav_standin_dir}/build-deb.sh" "${ZAV_PACKAGE_FILE}"
    DEPENDS ${_zav_standin_inputs}
    COMMENT "Building the stand-in client package"
    VERBATIM)
  add_custom_target(zav_standin_package DEPENDS "${ZAV_PACKAGE_FILE}")

  # The variant that declares the real client's dependency list: the booted
  # tests install it with an installer of its own (CMakeLists.txt).
  set(ZAV_REAL_DEPENDS_PACKAGE_FILE "${CMAKE_BINARY_DIR}/standin/rustdesk-standin-real-depends_amd64.deb")
  add_custom_command(
    OUTPUT "${ZAV_REAL_DEPENDS_PACKAGE_FILE}"
    COMMAND ${CMAKE_COMMAND} -E env "DPKG_DEB=${ZAV_DPKG_DEB}"
            /bin/sh "${_zav_standin_dir}/build-deb.sh" "${ZAV_REAL_DEPENDS_PACKAGE_FILE}" --real-depends
    DEPENDS ${_zav_standin_inputs}
    COMMENT "Building the stand-in client package with the real dependency list"
    VERBATIM)
endif()
