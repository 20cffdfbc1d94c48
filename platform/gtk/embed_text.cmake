# Writes a C++ source that holds a text file as a string_view (a raw string
# literal), so the library carries the file without reading it at run time.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P embed_text.cmake
file(READ "${INPUT}" content)
set(delimiter "nemla_embed")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter ${delimiter}")
endif()
set(source "// Generated at build time from ${INPUT}; do not edit.\n")
string(APPEND source "#include <string_view>\n\nnamespace platform::gtk {\n\n")
string(APPEND source "extern const std::string_view ${SYMBOL};\n")
string(APPEND source "const std::string_view ${SYMBOL} = R\"${delimiter}(${content})${delimiter}\";\n\n")
string(APPEND source "}  // namespace platform::gtk\n")
file(WRITE "${OUTPUT}.tmp" "${source}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
