# Writes the bytes of INPUT as a C++ array named kSchemaDescriptorSet into OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from the protocol schema; do not edit.\n#include <cstddef>\n\nnamespace Corvane {\n"
     "extern const unsigned char kSchemaDescriptorSet[] = {\n${bytes}\n};\n"
     "extern const std::size_t kSchemaDescriptorSetSize = ${size};\n}  // namespace Corvane\n")
