# A manifest beside the executable tells an admin which build a technician holds.
find_package(Git QUIET)
set(ZAV_MANIFEST "${CMAKE_BINARY_DIR}/Trovandel_Linux.manifest")
add_custom_command(TARGET Trovandel_Linux POST_BUILD
  COMMAND ${CMAKE_COMMAND}
    -DOUTPUT=${ZAV_MANIFEST}
    -DEXECUTABLE=$<TARGET_FILE:Trovandel_Linux>
    -DPACKAGE=${ZAV_PACKAGE_FILE}
    -DSERVER_HOST=${ZAV_SERVER_HOST}
    -DSERVER_KEY=${ZAV_SERVER_KEY}
    -DVERSION=${PROJECT_VERSION}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DGIT=${GIT_EXECUTABLE}
    -P ${CMAKE_SOURCE_DIR}/cmake/write_manifest.cmake
  VERBATIM)
