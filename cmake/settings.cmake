# Deployment settings, fixed when the installer is built. A build gets either
# all three (a deployment build) or none of them (the test build):
#   ZAV_SERVER_HOST     host of the deployment's server (rendezvous, relay, catalog API); a
#                       port is for test set-ups only (below)
#   ZAV_SERVER_KEY      the server's public key: 44 characters of base64 for 32 bytes
#   ZAV_CLIENT_PACKAGE  the RustDesk client's Debian package for amd64
# The test build talks to the local test catalog at localhost:ZAV_TEST_PORT
# with a fixed test key and embeds the stand-in client package; the tests and
# the demonstration use it. ZAV_DEPLOYMENT=ON never falls back to it.
# A mix is refused: a forgotten setting must never be filled in with a test value.

set(ZAV_TEST_SERVER_KEY "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")
set(ZAV_DEFAULT_TEST_PORT 47443)

set(ZAV_SERVER_HOST "" CACHE STRING "Deployment server host[:port] (empty in the test build)")
set(ZAV_SERVER_KEY "" CACHE STRING "Deployment server public key, base64 of 32 bytes (empty in the test build)")
set(ZAV_CLIENT_PACKAGE "" CACHE FILEPATH "RustDesk client .deb for amd64 (empty in the test build)")
option(ZAV_DEPLOYMENT "A deployment build: refuse to configure unless all three settings are given" OFF)
set(ZAV_TEST_PORT "" CACHE STRING "Test build only: port of the local test catalog (empty: ${ZAV_DEFAULT_TEST_PORT})")

set(_zav_given "")
set(_zav_missing "")
foreach(_zav_name IN ITEMS ZAV_SERVER_HOST ZAV_SERVER_KEY ZAV_CLIENT_PACKAGE)
  if("${${_zav_name}}" STREQUAL "")
    list(APPEND _zav_missing ${_zav_name})
  else()
    list(APPEND _zav_given ${_zav_name})
  endif()
endforeach()
if(_zav_missing AND (_zav_given OR ZAV_DEPLOYMENT))
  list(JOIN _zav_missing ", " _zav_missing_text)
  message(FATAL_ERROR
    "Missing deployment settings: ${_zav_missing_text}. A deployment build needs all three of "
    "ZAV_SERVER_HOST, ZAV_SERVER_KEY and ZAV_CLIENT_PACKAGE; "
    "only the test build (ZAV_DEPLOYMENT off) is configured with none of them.")
endif()

# Checks of a deployment build's settings; sets ZAV_PACKAGE_FILE.
function(zav_check_deployment_settings)
  if(NOT ZAV_TEST_PORT STREQUAL "")
    message(FATAL_ERROR "ZAV_TEST_PORT belongs to the test build; a deployment's port goes into ZAV_SERVER_HOST.")
  endif()

  # Host: a bare host name or address with an optional port; nothing that could
  # turn into another URL once "https://" is put in front of it.
  if(ZAV_SERVER_HOST MATCHES "://")
    message(FATAL_ERROR "ZAV_SERVER_HOST '${ZAV_SERVER_HOST}' holds a scheme: give only host[:port].")
  endif()
  if(ZAV_SERVER_HOST MATCHES "[/?#]")
    message(FATAL_ERROR "ZAV_SERVER_HOST '${ZAV_SERVER_HOST}' holds a path: give only host[:port].")
  endif()
  if(ZAV_SERVER_HOST MATCHES "@")
    message(FATAL_ERROR "ZAV_SERVER_HOST '${ZAV_SERVER_HOST}' holds user info: give only host[:port].")
  endif()
  if(ZAV_SERVER_HOST MATCHES "[ \t\r\n]")
    message(FATAL_ERROR "ZAV_SERVER_HOST '${ZAV_SERVER_HOST}' holds white space.")
  endif()
  if(NOT ZAV_SERVER_HOST MATCHES "^([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
    message(FATAL_ERROR "ZAV_SERVER_HOST '${ZAV_SERVER_HOST}' is not a host name or address with an optional :port.")
  endif()
  if(ZAV_SERVER_HOST MATCHES "^(.*[^:]|\\[.*\\]):([0-9]+)$")
    set(_zav_port "${CMAKE_MATCH_2}")
    if(_zav_port GREATER 65535 OR _zav_port EQUAL 0)
      message(FATAL_ERROR "ZAV_SERVER_HOST '${ZAV_SERVER_HOST}' has a port outside 1-65535.")
    endif()
    # The client would ask the catalog, the rendezvous server and the relay all
    # on this one port: only a test set-up serves them so. The admin's command
    # refuses it; a build configured here directly (the tests') gets this line only.
    message(NOTICE "Warning: ZAV_SERVER_HOST '${ZAV_SERVER_HOST}' has a port: the catalog, the rendezvous "
      "server and the relay will all be asked on port ${_zav_port}, which only a test set-up serves.")
  endif()

  # Key: standard base64 of exactly 32 bytes is 43 characters and one '=';
  # the last character must leave the unused bits at zero.
  string(LENGTH "${ZAV_SERVER_KEY}" _zav_key_length)
  if(NOT _zav_key_length EQUAL 44)
    message(FATAL_ERROR "ZAV_SERVER_KEY must be 44 characters of base64 (32 bytes); it has ${_zav_key_length}.")
  endif()
  if(NOT ZAV_SERVER_KEY MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR "ZAV_SERVER_KEY is not standard base64 of 32 bytes (43 characters of A-Z a-z 0-9 + / then '=').")
  endif()

  # Package: a Debian package (an ar archive whose first member is debian-binary)
  # whose control data names the RustDesk client for amd64.
  get_filename_component(ZAV_PACKAGE_FILE "${ZAV_CLIENT_PACKAGE}" ABSOLUTE)
  if(NOT EXISTS "${ZAV_PACKAGE_FILE}" OR IS_DIRECTORY "${ZAV_PACKAGE_FILE}")
    message(FATAL_ERROR "ZAV_CLIENT_PACKAGE '${ZAV_CLIENT_PACKAGE}' does not exist or is not a file.")
  endif()
  if(ZAV_PACKAGE_FILE MATCHES "[\"\\\\]")
    message(FATAL_ERROR "The client package path must not hold quotes or backslashes: ${ZAV_PACKAGE_FILE}")
  endif()
  file(READ "${ZAV_PACKAGE_FILE}" _zav_head LIMIT 21 HEX)
  # "!<arch>\n" followed by the first member's name "debian-binary"
  if(NOT _zav_head STREQUAL "213c617263683e0a64656269616e2d62696e617279")
    message(FATAL_ERROR "ZAV_CLIENT_PACKAGE '${ZAV_CLIENT_PACKAGE}' is not a Debian package (no ar archive starting with debian-binary).")
  endif()
  find_program(ZAV_DPKG_DEB dpkg-deb)
  if(NOT ZAV_DPKG_DEB)
    message(FATAL_ERROR "dpkg-deb is needed to read the client package's control data (Debian package dpkg).")
  endif()
  foreach(_zav_field IN ITEMS Package Version Architecture)
    execute_process(COMMAND "${ZAV_DPKG_DEB}" --field "${ZAV_PACKAGE_FILE}" ${_zav_field}
      OUTPUT_VARIABLE _zav_value ERROR_VARIABLE _zav_error RESULT_VARIABLE _zav_result
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT _zav_result EQUAL 0)
      message(FATAL_ERROR "ZAV_CLIENT_PACKAGE '${ZAV_CLIENT_PACKAGE}' is not a Debian package: "
        "dpkg-deb cannot read its control data (${_zav_error}).")
    endif()
    set(_zav_control_${_zav_field} "${_zav_value}")
  endforeach()
  if(NOT _zav_control_Package STREQUAL "rustdesk" OR NOT _zav_control_Architecture STREQUAL "amd64")
    message(FATAL_ERROR "ZAV_CLIENT_PACKAGE '${ZAV_CLIENT_PACKAGE}' is not the RustDesk client for amd64: "
      "its control data names the package '${_zav_control_Package}' for the architecture "
      "'${_zav_control_Architecture}' (expected 'rustdesk' for 'amd64').")
  endif()
  # A package replaced after configure is checked again before it is embedded.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZAV_PACKAGE_FILE}")

  message(STATUS "Deployment build: server ${ZAV_SERVER_HOST}, client package ${_zav_control_Package} "
    "${_zav_control_Version} (${_zav_control_Architecture}) from ${ZAV_PACKAGE_FILE}")
  set(ZAV_PACKAGE_FILE "${ZAV_PACKAGE_FILE}" PARENT_SCOPE)
endfunction()

set(ZAV_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
if(NOT _zav_given)
  # The test build. The effective values shadow the empty cache entries.
  set(ZAV_BUILD_KIND "test")
  if(ZAV_TEST_PORT STREQUAL "")
    set(_zav_port ${ZAV_DEFAULT_TEST_PORT})
  else()
    set(_zav_port "${ZAV_TEST_PORT}")
  endif()
  if(NOT _zav_port MATCHES "^[1-9][0-9]*$" OR _zav_port GREATER 65535)
    message(FATAL_ERROR "ZAV_TEST_PORT '${ZAV_TEST_PORT}' is not a port number (1-65535).")
  endif()
  set(ZAV_SERVER_HOST "localhost:${_zav_port}")
  set(ZAV_SERVER_KEY "${ZAV_TEST_SERVER_KEY}")
  set(ZAV_PACKAGE_FILE "${CMAKE_BINARY_DIR}/standin/rustdesk-standin_amd64.deb")
  set(ZAV_USE_STANDIN_PACKAGE ON)
  message(STATUS "Test build: the local test catalog at ${ZAV_SERVER_HOST}, the test key and the stand-in "
    "client package (give ZAV_SERVER_HOST, ZAV_SERVER_KEY and ZAV_CLIENT_PACKAGE for a deployment)")
else()
  set(ZAV_BUILD_KIND "production")
  set(ZAV_USE_STANDIN_PACKAGE OFF)
  zav_check_deployment_settings()
endif()

configure_file(${CMAKE_SOURCE_DIR}/src/settings/deployment_values.h.in
  ${ZAV_GENERATED_DIR}/settings/deployment_values.h @ONLY)
