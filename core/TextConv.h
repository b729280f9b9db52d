// Text and number conversions shared by every data source and exporter.
// Inside the core all text is UTF-8 std::string ("wide" and "narrow" text alike); UTF-16 appears
// only at the edges (language files, Windows-era file formats) and GBK only when an export asks for
// it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarsen {

// Invalid or truncated sequences become U+FFFD; unpaired surrogates likewise. Never throws.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Reads UTF-16LE bytes (a leading byte-order mark is dropped; an odd last byte becomes U+FFFD).
std::string Utf16LeBytesToUtf8(std::string_view bytes);
std::string Utf8ToUtf16LeBytes(std::string_view utf8);

// Characters GBK lacks become '?'; `replaced`, when given, gets how many did. Returns the input
// unchanged if iconv has no GBK converter.
std::string Utf8ToGbk(std::string_view utf8, size_t* replaced = nullptr);
std::string GbkToUtf8(std::string_view gbk);

// Replaces every invalid sequence with U+FFFD so that the result is valid UTF-8.
std::string SanitizeUtf8(std::string_view bytes);
// Number of code points; counts an invalid byte as one.
size_t CountCodePoints(std::string_view utf8);
// The first `count` code points, never splitting one.
std::string FirstCodePoints(std::string_view utf8, size_t count);

// The data sources' historic conversion names. Text in the core is UTF-8 already, so these only
// turn a null pointer into the empty text and repair invalid bytes.
std::string Utf8ToWide(const char* utf8);
std::string Utf8ToAnsi(const char* utf8);
std::string AnsiToUtf8(const std::string& ansi);
std::string AnsiToWide(const std::string& ansi);

// Null or empty gives 0; otherwise the leading decimal digits with an optional sign (12abc -> 12).
// Values beyond the 64-bit range saturate instead of overflowing.
int64_t TextToInt64(const char* text);
// Null or empty gives 0.0; otherwise the leading decimal real.
double TextToReal(const char* text);
// Null or empty gives 0; otherwise base-10 leading digits, saturating at the 32-bit range.
int32_t WideTextToInt(const char* text);

// Local time as "YYYY-MM-DD hh:mm:ss" for Unix seconds; fractions are dropped.
std::string FormatLocalTime(double unixSeconds);

}  // namespace tarsen
