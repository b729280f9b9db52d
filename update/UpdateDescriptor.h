// The update descriptor the update server answers with: hexadecimal digit pairs of an XML document
// enciphered with the descriptor cipher. The root's "version" attribute is the newest build, each
// "VER_MSG..." element's "value" is one line of the news, "VER_FULLPATH" holds the address of the
// full package. Every function here takes bytes from the network and accepts any input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarsen {

inline constexpr std::string_view kDescriptorKey = "tablet517093";

// Hex text to plain text: digit pairs (either case) give bytes, an odd last digit is ignored, the
// bytes are deciphered under kDescriptorKey, and the text ends at the last whole block or at the
// first zero byte. Empty for empty or undecipherable input and for a digit outside 0-9a-fA-F.
std::string DecodeDescriptor(std::string_view hexText);
// The inverse (upper-case digits), for an update server and the tests.
std::string EncodeDescriptor(std::string_view plainText);

struct UpdateDescriptor {
  uint32_t newestBuild = 0;        // 0 when the root has no usable "version"
  std::string message;             // the VER_MSG values, each followed by "\r\n"
  std::string fullPackageAddress;  // VER_FULLPATH's text
};
// Nothing when the plain text is not XML.
std::optional<UpdateDescriptor> ParseDescriptor(std::string_view plainText);

// Each byte of the UTF-8 text as two upper-case hex digits: "ab" gives "6162".
std::string HexEncodeBytes(std::string_view text);

}  // namespace tarsen
