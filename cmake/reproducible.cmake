# The installer's bytes follow from the sources and the deployment's settings
# only, not from where the checkout, the build folder or the cache sits: every
# path the compiler could put into an object (__FILE__, debug information) is
# mapped to a fixed name. GCC tries the map given last first, so the folders
# that may lie inside the checkout come after it. The static libcurl maps its
# own paths (scripts/build-static-curl.sh); OpenSSL and the C and C++
# libraries come prebuilt from Debian's packages. The linker's build-id is a
# hash of the output (Debian's gcc passes --build-id=sha1), so it follows from
# the content as well.
foreach(_zav_map IN ITEMS
    "${CMAKE_SOURCE_DIR}=/usr/src/trovandel"
    "${CMAKE_BINARY_DIR}=/usr/src/trovandel/build"
    "${ZAV_CACHE_DIR_ABS}=/usr/src/trovandel/cache")
  add_compile_options("-ffile-prefix-map=${_zav_map}")
endforeach()
add_link_options("-Wl,--build-id=sha1")
