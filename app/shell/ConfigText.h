// The line format shared by the language files (CN.txt, EN.txt and their _ext files) and the soft
// settings text VerCfg.txt: UTF-16LE whose first unit is a byte-order mark, CR LF line ends, and
// "//" comments that spare the "//" of a web address. The parsers take raw bytes from files the
// user can edit, so they accept any input and never throw.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarsen {

// Longest line kept, in UTF-16 units; a longer line is cut to this length.
inline constexpr size_t kConfigLineMaxUnits = 2047;

// Splits UTF-16LE bytes into lines. The first unit is dropped unchecked (it is meant to be the
// byte-order mark, so a file saved without one loses its first character, as it always has). The
// text ends at the first zero unit or at the end; an odd last byte is ignored. Lines end with
// CR LF (a bare LF is accepted too); comments are removed and lines left empty are dropped.
std::vector<std::u16string> SplitConfigLines(std::string_view utf16leBytes);

// A language line "key: value". Returns the key as written and the value with spaces and tabs
// trimmed, both as UTF-8; nothing for a line without a colon or one that starts with a colon.
std::optional<std::pair<std::string, std::string>> ParseLangLine(std::u16string_view line);

// Matches one line of soft settings against `softKeys` for the version label `version`. For each
// key in order, "Default-<key>:" and then "<version>-<key>:" must begin the line exactly; the first
// match gives the prefix (colon included) and the trimmed rest of the line, both UTF-8.
std::optional<std::pair<std::string, std::string>> MatchSoftLine(
    std::u16string_view line, std::string_view version, const std::vector<std::string>& softKeys);

// Lower-cases ASCII letters only; other bytes (and so every non-ASCII character) stay as they are.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// A lookup key in table form: lower-cased, with a trailing colon unless it already ends with one.
// Empty for an empty key.
std::string TableKey(std::string_view key);

}  // namespace tarsen
