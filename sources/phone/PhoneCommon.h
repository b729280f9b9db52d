// Time and text rules shared by every phone-app category and its CSV lines, plus the small schema
// probes the sources use to read a table the way the phone's iOS generation wrote it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/CppSQLite3.h"
#include "core/Provenance.h"

namespace tarsen {

struct CarvedRow;

// Seconds between 1970-01-01 and 2001-01-01, the epoch of Apple's time stamps.
inline constexpr int64_t kAppleEpochOffset = 978307200;

// Turns a raw time column into Unix seconds when its unit is unknown: a value that reads as a Unix
// time of 1993 or later is kept; anything else is taken as seconds since 2001, or as nanoseconds
// since 2001 when it exceeds 32 bits. Negative values and values past the year 3000 count as not
// being Unix times.
double NormalizeAppleTime(int64_t raw);

// Seconds since 2001-01-01 (a column known to hold that unit) to Unix seconds.
inline double AppleSecondsToUnix(double seconds) { return seconds + kAppleEpochOffset; }

// "YYYY-MM-DD hh:mm:ss " (with the trailing space) in local time for a record time, applying the
// same unit guess as NormalizeAppleTime to whole seconds; empty when no local time exists.
std::string FormatRecordTime(double time);

// A free-text field for a CSV line: commas become U+FF0C, quotes are doubled, and the field is
// wrapped in U+001F-quote marks that the export writer turns into plain quotes.
std::string EscapeCsvText(std::string_view text);

// A field the historic format wrote unescaped (names, numbers): kept as it is unless it holds a
// comma or a quote, which would shift the columns; then it is escaped like free text.
std::string CsvSafeField(std::string_view text);

// Removes every U+00A0 (no-break space).
std::string RemoveNoBreakSpaces(std::string_view text);

// Column names of `table` in their stored order; empty when the table is missing or unreadable.
std::vector<std::string> ReadTableColumns(CppSQLite3DB& db, const std::string& table);

// Position of `name` in `columns`, else `fallback`.
int ColumnPosition(const std::vector<std::string>& columns, std::string_view name, int fallback);

// Where the carver found `row`, for the record built from it.
CarveOrigin OriginOf(const CarvedRow& row);

// Fixed-size printf into a std::string (the historic key buffers).
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarsen

#include <functional>

namespace tarsen {

// The language table the sources name things with ("UnknownContacts"). The front-end installs it
// once at start; without one, or for a key the table lacks, the key itself is used.
using PhoneLangLookup = std::function<std::string(const std::string& key)>;
void SetPhoneLangLookup(PhoneLangLookup lookup);
std::string PhoneLangText(const std::string& key);

}  // namespace tarsen
