# Writes the list of programs the package's maintainer scripts need and do not
# declare (package-script-programs.sh) as C++ for the installer.
#   cmake -DPACKAGE=FILE.deb -DOUTPUT=FILE.inc -DDPKG_DEB=PATH -P write_script_programs.cmake
include("${CMAKE_CURRENT_LIST_DIR}/package_script_programs.cmake")
zav_package_script_programs("${PACKAGE}" programs)
set(items "")
foreach(program IN LISTS programs)
  string(APPEND items "\"${program}\", ")
endforeach()
list(LENGTH programs count)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${PACKAGE} by cmake/write_script_programs.cmake.
inline constexpr std::array<std::string_view, ${count}> zavPackageScriptPrograms = {${items}};
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
