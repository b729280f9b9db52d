// Line splitting and line parsing for the UTF-16LE configuration texts.
#include "app/shell/ConfigText.h"

#include "core/TextConv.h"

namespace tarsen {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Trims spaces and tabs only.
std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A line that starts with "//" is all comment. Otherwise only a "//" after a space or a tab opens a
// comment, so "http://host" in a value survives.
std::u16string_view StripComment(std::u16string_view line) {
  if (line.starts_with(u"//")) return {};
  for (size_t i = 1; i + 1 < line.size(); ++i) {
    if (line[i] == u'/' && line[i + 1] == u'/' && IsBlank(line[i - 1])) return line.substr(0, i);
  }
  return line;
}

void AddLine(std::u16string_view line, std::vector<std::u16string>& lines) {
  // The CR is removed before the cut and the comment strip.
  if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
  // The cut comes first, so a comment that starts beyond unit 2047 is never seen.
  if (line.size() > kConfigLineMaxUnits) line = line.substr(0, kConfigLineMaxUnits);
  line = StripComment(line);
  if (!line.empty()) lines.emplace_back(line);
}

}  // namespace

std::vector<std::u16string> SplitConfigLines(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // Starts at byte 2 to skip the first unit; the i + 1 test leaves out an odd last byte.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  std::vector<std::u16string> lines;
  std::u16string_view rest(text);
  while (!rest.empty()) {
    size_t end = rest.find(u'\n');
    if (end == std::u16string_view::npos) {
      AddLine(rest, lines);
      break;
    }
    AddLine(rest.substr(0, end), lines);
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::pair<std::string, std::string>> ParseLangLine(std::u16string_view line) {
  size_t colon = line.find(u':');
  // The key is not trimmed: "Title :x" gives the key "Title ".
  if (colon == std::u16string_view::npos || colon == 0) return std::nullopt;
  return std::make_pair(Utf16ToUtf8(line.substr(0, colon)),
                        Utf16ToUtf8(TrimBlanks(line.substr(colon + 1))));
}

std::optional<std::pair<std::string, std::string>> MatchSoftLine(
    std::u16string_view line, std::string_view version, const std::vector<std::string>& softKeys) {
  std::u16string version16 = Utf8ToUtf16(version);
  for (const std::string& key : softKeys) {
    std::u16string key16 = Utf8ToUtf16(key) + u":";
    // For each key, the Default prefix is tried before the version prefix.
    for (const std::u16string& prefix : {u"Default-" + key16, version16 + u"-" + key16}) {
      if (line.starts_with(prefix)) {
        return std::make_pair(Utf16ToUtf8(prefix),
                              Utf16ToUtf8(TrimBlanks(line.substr(prefix.size()))));
      }
    }
  }
  return std::nullopt;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "Brand" becomes "brand:" and "X:" becomes "x:".
std::string TableKey(std::string_view key) {
  if (key.empty()) return {};
  std::string out = AsciiLower(key);
  if (out.back() != ':') out.push_back(':');
  return out;
}

}  // namespace tarsen
