# Writes a C++ source that holds the demo data and the demo video.
#   cmake -DDATA=... -DVIDEO=... -DOUT=... -P embed.cmake
function(bytes_of file var)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" hex "${hex}")
  set(${var} "${hex}" PARENT_SCOPE)
endfunction()
bytes_of("${DATA}" data_bytes)
bytes_of("${VIDEO}" video_bytes)
file(WRITE "${OUT}.tmp" "// Generated from demo_data.json and demo_video.mp4; do not edit.
#include <string>
namespace peers::kindergarten::detail {
namespace {
const unsigned char kData[] = {
${data_bytes}
};
const unsigned char kVideo[] = {
${video_bytes}
};
}  // namespace
std::string builtinDemoData() { return std::string(reinterpret_cast<const char*>(kData), sizeof kData); }
std::string builtinDemoVideo() { return std::string(reinterpret_cast<const char*>(kVideo), sizeof kVideo); }
}  // namespace peers::kindergarten::detail
")
file(RENAME "${OUT}.tmp" "${OUT}")
