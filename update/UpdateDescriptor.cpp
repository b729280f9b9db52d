#include "update/UpdateDescriptor.h"

#include <pugixml.hpp>

#include "update/DesCipher.h"

namespace tarsen {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading decimal digits; 0 when there are none, UINT32_MAX when they overflow.
uint32_t LeadingNumber(const char* text) {
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string DecodeDescriptor(std::string_view hexText) {
  std::string bytes;
  bytes.reserve(hexText.size() / 2);
  for (size_t i = 0; i + 1 < hexText.size(); i += 2) {
    const int high = HexDigit(hexText[i]);
    const int low = HexDigit(hexText[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes += static_cast<char>(high << 4 | low);
  }
  std::string plain = DescriptorDecipher(kDescriptorKey, bytes);
  const size_t zero = plain.find('\0');
  if (zero != std::string::npos) plain.resize(zero);
  return plain;
}

std::string EncodeDescriptor(std::string_view plainText) {
  return HexEncodeBytes(DescriptorEncipher(kDescriptorKey, plainText));
}

std::optional<UpdateDescriptor> ParseDescriptor(std::string_view plainText) {
  pugi::xml_document document;
  if (!document.load_buffer(plainText.data(), plainText.size())) return std::nullopt;
  const pugi::xml_node root = document.document_element();
  if (!root) return std::nullopt;
  UpdateDescriptor descriptor;
  descriptor.newestBuild = LeadingNumber(root.attribute("version").value());
  for (const pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (name.rfind("VER_MSG", 0) == 0) {
      descriptor.message += child.attribute("value").value();
      descriptor.message += "\r\n";
    } else if (name == "VER_FULLPATH") {
      descriptor.fullPackageAddress = child.text().get();
    }
  }
  return descriptor;
}

std::string HexEncodeBytes(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace tarsen
