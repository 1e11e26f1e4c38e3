# zav_package_script_programs(PACKAGE OUT): OUT is the list of programs the
# package's maintainer scripts call that neither its dependencies nor Debian's
# required packages provide (the rule is in package-script-programs.sh).
# Each must be a Debian package name: the installer installs it by that name.
function(zav_package_script_programs package out)
  if(NOT DPKG_DEB)
    set(DPKG_DEB dpkg-deb)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DPKG_DEB=${DPKG_DEB}"
            /bin/sh "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/package-script-programs.sh" "${package}"
    OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot read the maintainer scripts of ${package}: ${error}")
  endif()
  string(REGEX REPLACE "\n$" "" text "${text}")
  set(programs "")
  if(NOT text STREQUAL "")
    string(REPLACE "\n" ";" programs "${text}")
  endif()
  foreach(program IN LISTS programs)
    if(NOT program MATCHES "^[a-z0-9][a-z0-9.+-]+$")
      message(FATAL_ERROR "The maintainer scripts of ${package} call '${program}', which is no Debian package name.")
    endif()
  endforeach()
  set(${out} "${programs}" PARENT_SCOPE)
endfunction()

# zav_embed_script_programs(TARGET PACKAGE DIR): generates DIR/client/package_script_programs.inc
# from PACKAGE at build time and lets TARGET's sources include it.
function(zav_embed_script_programs target package dir)
  set(inc "${dir}/client/package_script_programs.inc")
  add_custom_command(
    OUTPUT "${inc}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}/client"
    COMMAND ${CMAKE_COMMAND} -DPACKAGE=${package} -DOUTPUT=${inc} -DDPKG_DEB=${ZAV_DPKG_DEB}
            -P "${CMAKE_SOURCE_DIR}/cmake/write_script_programs.cmake"
    DEPENDS "${package}" "${CMAKE_SOURCE_DIR}/cmake/write_script_programs.cmake"
            "${CMAKE_SOURCE_DIR}/cmake/package_script_programs.cmake"
            "${CMAKE_SOURCE_DIR}/cmake/package-script-programs.sh"
            "${CMAKE_SOURCE_DIR}/cmake/script-commands.awk"
    COMMENT "Finding the programs the client package's scripts need"
    VERBATIM)
  target_sources(${target} PRIVATE "${inc}" "${CMAKE_SOURCE_DIR}/src/client/embedded/script_programs.cpp")
  set_source_files_properties("${inc}" PROPERTIES HEADER_FILE_ONLY ON GENERATED ON)
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
