# Build-time step: writes a C++ source defining one string_view function per embedded file, so the
# program carries its page templates and images and needs no data folder to export.
# Inputs: OUTPUT (the .cpp to write) and ENTRIES ("FunctionName=path;...").
set(body "// Generated from the files in skin/html at build time; edit those files instead.\n")
string(APPEND body "#include <string_view>\n\nnamespace tarsen {\n")
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 function)
  list(GET parts 1 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "namespace {\nconstexpr char k${function}Bytes[] = {${bytes} 0};\n}  // namespace\n")
  string(APPEND body "std::string_view ${function}() { return {k${function}Bytes, ${size}}; }\n")
endforeach()
string(APPEND body "}  // namespace tarsen\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
