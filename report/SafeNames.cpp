// Name cleaning for everything an export creates. The removed character set is the historic one, so
// existing exports keep their names; the dot-name and length rules are ours and keep hostile names
// inside the export folder.
#include "report/SafeNames.h"

#include "core/TextConv.h"

namespace tarsen {
namespace {

// Linux NAME_MAX; a longer component makes every open fail.
constexpr size_t kMaxNameBytes = 255;

bool IsRemoved(unsigned char c) {
  switch (c) {
    case '/':
    case '"':
    case '<':
    case '>':
    case '?':
    case '|':
    case '*':
    case ':':
    case '\'':
    case ' ':
      return true;
    default:
      return c < 0x20 || c == 0x7f;
  }
}

// Cuts at most kMaxNameBytes bytes, stepping back over UTF-8 continuation bytes.
std::string CutToNameLength(std::string name) {
  if (name.size() <= kMaxNameBytes) return name;
  size_t end = kMaxNameBytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
  return name;
}

}  // namespace

std::string SanitizeFileName(std::string_view text) {
  const std::string valid = SanitizeUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    if (!IsRemoved(static_cast<unsigned char>(c))) out.push_back(c);
  }
  out = CutToNameLength(std::move(out));
  if (out.empty() || out == "." || out == "..") return "_";
  return out;
}

std::filesystem::path JoinInside(const std::filesystem::path& root, std::string_view relative) {
  std::filesystem::path out = root;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (!part.empty() && part != "." && part != "..") out /= SanitizeFileName(part);
    start = end + 1;
  }
  return out;
}

}  // namespace tarsen
