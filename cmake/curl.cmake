# Static libcurl (HTTP and HTTPS only) built from Debian's curl source package,
# linked with OpenSSL's static archives so the installer can be linked -static.
# The build lives in ZAV_CACHE_DIR and is made once; later configures reuse it.

set(ZAV_CACHE_DIR "${CMAKE_SOURCE_DIR}/.cache" CACHE PATH
  "Cache for build inputs made outside the tree (static libcurl)")
get_filename_component(ZAV_CACHE_DIR_ABS "${ZAV_CACHE_DIR}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")

set(ZAV_CURL_PREFIX "${ZAV_CACHE_DIR_ABS}/curl-static")
set(ZAV_CURL_LIBRARY "${ZAV_CURL_PREFIX}/lib/libcurl.a")
set(ZAV_CURL_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-static-curl.sh")

# Its whole output (apt's notices, the compiler's warnings about curl's own
# sources) goes to a log in the cache; configure shows its progress as it
# comes, and the end of the log when it fails.
set(ZAV_CURL_LOG "${ZAV_CACHE_DIR_ABS}/curl-build.log")
# A cache made by another recipe of the script (other flags), or with other
# versions of the compiler and the libraries (cmake/build-packages.list, as
# the script records them), is built again.
file(STRINGS "${ZAV_CURL_SCRIPT}" _zav_curl_recipe REGEX "^CURL_RECIPE=[0-9]+$")
string(REPLACE "CURL_RECIPE=" "recipe " _zav_curl_recipe "${_zav_curl_recipe}")
execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-packages.sh"
  OUTPUT_VARIABLE _zav_built_with OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
function(zav_curl_ready out)
  set(_ready FALSE)
  if(EXISTS "${ZAV_CURL_PREFIX}/.complete" AND EXISTS "${ZAV_CURL_LIBRARY}")
    file(READ "${ZAV_CURL_PREFIX}/.complete" _stamp)
    string(REGEX REPLACE "^([^\n]*)\n[^\n]*\n(.*)$" "\\1;\\2" _stamp "${_stamp}")
    list(GET _stamp 0 _recipe)
    list(GET _stamp -1 _with)
    string(STRIP "${_with}" _with)
    if(_recipe STREQUAL _zav_curl_recipe AND _with STREQUAL _zav_built_with)
      set(_ready TRUE)
    endif()
  endif()
  set(${out} ${_ready} PARENT_SCOPE)
endfunction()
zav_curl_ready(_zav_curl_ready)
if(NOT _zav_curl_ready)
  # Configures that share the cache build it once, one after the other.
  file(MAKE_DIRECTORY "${ZAV_CACHE_DIR_ABS}")
  file(LOCK "${ZAV_CACHE_DIR_ABS}/curl-build.lock" GUARD FILE)
  zav_curl_ready(_zav_curl_ready)
endif()
if(NOT _zav_curl_ready)
  message(STATUS "Static libcurl: building it from Debian's curl source into ${ZAV_CURL_PREFIX} "
    "(once for these compiler and library versions, about a minute; log: ${ZAV_CURL_LOG})")
  file(WRITE "${ZAV_CURL_LOG}" "")
  execute_process(
    COMMAND bash "${ZAV_CURL_SCRIPT}" "${ZAV_CACHE_DIR_ABS}" "${ZAV_CURL_LOG}"
    RESULT_VARIABLE zav_curl_result)
  if(NOT zav_curl_result EQUAL 0)
    execute_process(COMMAND tail -n 25 "${ZAV_CURL_LOG}" OUTPUT_VARIABLE _zav_curl_tail)
    message(FATAL_ERROR
      "Static libcurl build failed (${ZAV_CURL_SCRIPT} ${ZAV_CACHE_DIR_ABS}: ${zav_curl_result}). "
      "It needs apt access to Debian's source packages and the packages dpkg-dev, cmake, gcc and libssl-dev. "
      "The end of ${ZAV_CURL_LOG}:\n${_zav_curl_tail}")
  endif()
  message(STATUS "Static libcurl: ready")
endif()
if(NOT EXISTS "${ZAV_CURL_LIBRARY}")
  message(FATAL_ERROR "${ZAV_CURL_LIBRARY} is missing after the static libcurl build.")
endif()

# OpenSSL's static archives from libssl-dev, by full path, so no shared
# libssl can be picked instead.
find_library(ZAV_OPENSSL_SSL_STATIC NAMES libssl.a)
find_library(ZAV_OPENSSL_CRYPTO_STATIC NAMES libcrypto.a)
if(NOT ZAV_OPENSSL_SSL_STATIC OR NOT ZAV_OPENSSL_CRYPTO_STATIC)
  message(FATAL_ERROR "OpenSSL's static libraries (libssl.a, libcrypto.a) were not found: install libssl-dev.")
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(zav_curl INTERFACE)
target_include_directories(zav_curl INTERFACE "${ZAV_CURL_PREFIX}/include")
target_compile_definitions(zav_curl INTERFACE CURL_STATICLIB)
target_link_libraries(zav_curl INTERFACE
  "${ZAV_CURL_LIBRARY}"
  "${ZAV_OPENSSL_SSL_STATIC}"
  "${ZAV_OPENSSL_CRYPTO_STATIC}"
  Threads::Threads
  ${CMAKE_DL_LIBS})
