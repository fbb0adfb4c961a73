# Turns server/schema.json into a C++ source holding its bytes, so the schema is built into quillo-server.
# Usage: cmake -DINPUT=schema.json -DOUTPUT=schema_data.cpp -P embed_schema.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from server/schema.json by embed_schema.cmake; do not edit.\n#include <string_view>\n\nnamespace quillo::server {\nnamespace {\nconst unsigned char kSchema[] = {\n${bytes}};\n}  // namespace\nstd::string_view builtin_schema_text() { return {reinterpret_cast<const char*>(kSchema), sizeof kSchema}; }\n}  // namespace quillo::server\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
