# A manifest beside the executable tells an admin which build a technician holds.
# It is written after every link of the installer, and the target zav_manifest
# (part of "all") writes it again whenever it is missing or its inputs changed.
find_package(Git QUIET)
set(ZAV_MANIFEST "${CMAKE_BINARY_DIR}/Trovandel_Linux.manifest")
set(ZAV_MANIFEST_INPUTS "${CMAKE_BINARY_DIR}/manifest_inputs.cmake")
# Rewritten only when a value changes, so it can serve as a dependency.
file(CONFIGURE OUTPUT "${ZAV_MANIFEST_INPUTS}" CONTENT [==[
set(DEPLOYMENT [[@ZAV_BUILD_KIND@]])
set(SERVER_HOST [[@ZAV_SERVER_HOST@]])
set(SERVER_KEY [[@ZAV_SERVER_KEY@]])
set(PACKAGE [[@ZAV_PACKAGE_FILE@]])
set(VERSION [[@PROJECT_VERSION@]])
set(SOURCE_DIR [[@CMAKE_SOURCE_DIR@]])
set(GIT [[@GIT_EXECUTABLE@]])
set(CURL_STAMP [[@ZAV_CURL_PREFIX@/.complete]])
]==] @ONLY)

set(_zav_write_manifest ${CMAKE_COMMAND}
  -DINPUTS=${ZAV_MANIFEST_INPUTS}
  -DOUTPUT=${ZAV_MANIFEST}
  -DEXECUTABLE=$<TARGET_FILE:Trovandel_Linux>
  -P ${CMAKE_SOURCE_DIR}/cmake/write_manifest.cmake)
add_custom_command(TARGET Trovandel_Linux POST_BUILD COMMAND ${_zav_write_manifest} VERBATIM)
add_custom_command(OUTPUT "${ZAV_MANIFEST}"
  COMMAND ${_zav_write_manifest}
  DEPENDS Trovandel_Linux "${ZAV_MANIFEST_INPUTS}" "${CMAKE_SOURCE_DIR}/cmake/write_manifest.cmake"
  COMMENT "Writing Trovandel_Linux.manifest"
  VERBATIM)
add_custom_target(zav_manifest ALL DEPENDS "${ZAV_MANIFEST}")
