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
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  file(REAL_PATH "${SOURCE_DIR}" source_real)
  if(rc EQUAL 0 AND top STREQUAL source_real)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --dirty
      OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR revision STREQUAL "")
      set(revision "unknown")
    endif()
  endif()
endif()

# Written aside and renamed, so an interrupted write never leaves a manifest
# that looks whole.
file(WRITE "${OUTPUT}.tmp" "installer_version=${VERSION}
installer_revision=${revision}
installer_sha256=${executable_sha256}
deployment=${DEPLOYMENT}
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
