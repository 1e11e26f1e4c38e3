# Deployment settings, fixed when the installer is built.
#   ZAV_SERVER_HOST     host[:port] of the deployment's server (rendezvous, relay, catalog API)
#   ZAV_SERVER_KEY      the server's public key: 44 characters of base64 for 32 bytes
#   ZAV_CLIENT_PACKAGE  the client's Debian package (amd64); empty = the stand-in package
# Without them the build targets the local test deployment used by the tests and the demo.

set(ZAV_TEST_SERVER_HOST "localhost:47443")
set(ZAV_TEST_SERVER_KEY "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")

set(ZAV_SERVER_HOST "${ZAV_TEST_SERVER_HOST}" CACHE STRING "Deployment server host[:port]")
set(ZAV_SERVER_KEY "${ZAV_TEST_SERVER_KEY}" CACHE STRING "Deployment server public key (base64, 32 bytes)")
set(ZAV_CLIENT_PACKAGE "" CACHE FILEPATH "Client .deb to embed (empty: the stand-in package)")

# Host: a bare host name or address with an optional port; nothing that could
# turn into another URL once "https://" is put in front of it.
if(ZAV_SERVER_HOST STREQUAL "")
  message(FATAL_ERROR "ZAV_SERVER_HOST is empty: give the server's host[:port].")
endif()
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

# Package: must exist and be a Debian package, an ar archive whose first member is debian-binary.
set(ZAV_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
if(ZAV_CLIENT_PACKAGE STREQUAL "")
  set(ZAV_PACKAGE_FILE "${CMAKE_BINARY_DIR}/standin/rustdesk-standin_amd64.deb")
  set(ZAV_USE_STANDIN_PACKAGE ON)
else()
  get_filename_component(ZAV_PACKAGE_FILE "${ZAV_CLIENT_PACKAGE}" ABSOLUTE)
  set(ZAV_USE_STANDIN_PACKAGE OFF)
  if(NOT EXISTS "${ZAV_PACKAGE_FILE}" OR IS_DIRECTORY "${ZAV_PACKAGE_FILE}")
    message(FATAL_ERROR "ZAV_CLIENT_PACKAGE '${ZAV_CLIENT_PACKAGE}' does not exist or is not a file.")
  endif()
  file(READ "${ZAV_PACKAGE_FILE}" _zav_head LIMIT 21 HEX)
  # "!<arch>\n" followed by the first member's name "debian-binary"
  if(NOT _zav_head STREQUAL "213c617263683e0a64656269616e2d62696e617279")
    message(FATAL_ERROR "ZAV_CLIENT_PACKAGE '${ZAV_CLIENT_PACKAGE}' is not a Debian package (no ar archive starting with debian-binary).")
  endif()
endif()
if(ZAV_PACKAGE_FILE MATCHES "[\"\\\\]")
  message(FATAL_ERROR "The client package path must not hold quotes or backslashes: ${ZAV_PACKAGE_FILE}")
endif()

configure_file(${CMAKE_SOURCE_DIR}/src/settings/deployment_values.h.in
  ${ZAV_GENERATED_DIR}/settings/deployment_values.h @ONLY)
