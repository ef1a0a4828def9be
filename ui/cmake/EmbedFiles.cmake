# cmake -DOUTPUT=<file.cpp> -DNAMES="A;B" -DFILES="a;b" -P EmbedFiles.cmake
# Writes a source that holds the bytes of each file as a std::string_view
# returned by a function named after it (SampleA(), SampleB(), ...).
set(text "// Generated from the sample programs: do not edit.\n#include <string_view>\n\n")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND text "static const char ${name}Bytes[] = {${bytes} 0};\n")
  string(APPEND text "std::string_view Sample${name}() { return {${name}Bytes, ${size}}; }\n\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
