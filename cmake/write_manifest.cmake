# Writes the build manifest: settings, the embedded package and the installer itself.
#   cmake -DINPUTS=manifest_inputs.cmake -DOUTPUT=FILE -DEXECUTABLE=FILE -P write_manifest.cmake
include("${INPUTS}")

function(control_field field out)
  execute_process(COMMAND dpkg-deb --field "${PACKAGE}" ${field}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(value "unknown")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

control_field(Package package_name)
control_field(Version package_version)
control_field(Architecture package_arch)
file(SIZE "${PACKAGE}" package_size)
# What the installer installs first where it is missing (package_script_programs.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/package_script_programs.cmake")
zav_package_script_programs("${PACKAGE}" script_programs)
list(JOIN script_programs " " script_programs)
file(SHA256 "${PACKAGE}" package_sha256)
file(SHA256 "${EXECUTABLE}" executable_sha256)

# Only the source tree's own repository counts, not one that merely holds a copy of it.
set(revision "unknown")
set(commit "unknown")
if(GIT)
  # A clone owned by another user than root's build is still read.
  set(GIT "${GIT}" -c "safe.directory=*")
  execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  file(REAL_PATH "${SOURCE_DIR}" source_real)
  if(rc EQUAL 0 AND top STREQUAL source_real)
    execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" describe --always --dirty
      OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR revision STREQUAL "")
      set(revision "unknown")
    endif()
    execute_process(COMMAND ${GIT} -C "${SOURCE_DIR}" rev-parse --verify HEAD
      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR commit STREQUAL "")
      set(commit "unknown")
    elseif(revision MATCHES "-dirty$")
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()

# What the installer's bytes follow from, and nothing else: a rebuild of the
# same commit with the same package, host and key in the same build
# environment (scripts/build-installer.sh) gives the same installer_sha256.
set(build_environment "unknown")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release pretty REGEX "^PRETTY_NAME=")
  string(REGEX REPLACE "^PRETTY_NAME=\"?([^\"]*)\"?$" "\\1" pretty "${pretty}")
  if(NOT pretty STREQUAL "")
    set(build_environment "${pretty}")
  endif()
endif()
# Within a release, the versions of the compiler, the libraries linked in
# (build-packages.list) and Debian's curl source: a rebuild with other versions
# differs for that reason.
set(build_packages "")
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/build-packages.list" names REGEX "^[^#]")
foreach(name IN LISTS names)
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" ${name}
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR version STREQUAL "")
    set(version "unknown")
  endif()
  list(APPEND build_packages "${name} ${version}")
endforeach()
set(curl_source "unknown")
if(EXISTS "${CURL_STAMP}")
  file(STRINGS "${CURL_STAMP}" stamp)
  list(LENGTH stamp stamp_lines)
  if(stamp_lines GREATER 1)
    list(GET stamp 1 curl_source)
  endif()
endif()
list(APPEND build_packages "curl source ${curl_source}")
list(JOIN build_packages ", " build_packages)
set(origin "source_commit=${commit}
build_environment=${build_environment}
build_packages=${build_packages}
installer_bytes_depend_on=source_commit package_sha256 server_host server_key build_environment build_packages
")

# Written aside and renamed, so an interrupted write never leaves a manifest
# that looks whole.
file(WRITE "${OUTPUT}.tmp" "installer_version=${VERSION}
installer_revision=${revision}
installer_sha256=${executable_sha256}
${origin}deployment=${DEPLOYMENT}
server_host=${SERVER_HOST}
api_base=https://${SERVER_HOST}
server_key=${SERVER_KEY}
package_file=${PACKAGE}
package_name=${package_name}
package_version=${package_version}
package_architecture=${package_arch}
package_size=${package_size}
package_sha256=${package_sha256}
package_script_programs=${script_programs}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
