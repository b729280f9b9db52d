// Shared time and text rules of the phone-app categories.
#include "sources/phone/PhoneCommon.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "carver/SqliteCarver.h"

namespace tarsen {

namespace {

// 3000-01-01 00:00:00 UTC: later values are no plausible Unix time.
constexpr int64_t kYear3000 = 32503680000;
// Around 1993-01-01 UTC; local time can move the year boundary by at most a day either way, so only
// values inside this window need the time zone to decide.
constexpr int64_t kBefore1993Local = 725760000;  // 1992-12-31 00:00 UTC
constexpr int64_t kAfter1993Local = 725932800;   // 1993-01-02 00:00 UTC

// True when `seconds` converts to a local time in 1993 or later (and before the year 3000).
bool IsUnixTimeSince1993(int64_t seconds) {
  if (seconds < 0 || seconds >= kYear3000) return false;
  if (seconds < kBefore1993Local) return false;
  if (seconds >= kAfter1993Local) return true;
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return false;
  return local.tm_year >= 93;
}

bool ToLocal(int64_t seconds, struct tm& out) {
  if (seconds < 0 || seconds >= kYear3000) return false;
  time_t t = static_cast<time_t>(seconds);
  return localtime_r(&t, &out) != nullptr;
}

}  // namespace

double NormalizeAppleTime(int64_t raw) {
  double t = static_cast<double>(raw);
  if (IsUnixTimeSince1993(raw)) return t;
  if (t > 4294967295.0) t /= 1e9;
  return t + kAppleEpochOffset;
}

std::string FormatRecordTime(double time) {
  // Truncation toward zero; out-of-range reals saturate instead of overflowing.
  int64_t s = 0;
  if (std::isfinite(time)) {
    double whole = std::trunc(time);
    if (whole >= 9.2e18) {
      s = INT64_MAX;
    } else if (whole <= -9.2e18) {
      s = INT64_MIN;
    } else {
      s = static_cast<int64_t>(whole);
    }
  }
  struct tm local {};
  bool ok = ToLocal(s, local) && local.tm_year >= 93;
  if (!ok) {
    if (s >= 4294967296LL) s /= 1000000000;
    if (s <= INT64_MAX - kAppleEpochOffset) s += kAppleEpochOffset;
    if (!ToLocal(s, local)) return std::string();
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

std::string EscapeCsvText(std::string_view text) {
  std::string out = "\x1f\"";
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == ',') {
      out += "\xef\xbc\x8c";  // U+FF0C FULLWIDTH COMMA
    } else if (c == '"') {
      out += "\"\"";
    } else {
      out += c;
    }
  }
  out += "\x1f\"";
  return out;
}

std::string CsvSafeField(std::string_view text) {
  // A line break in an unquoted field would split the record into two CSV rows.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  return EscapeCsvText(text);
}

std::string RemoveNoBreakSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\xc2' && i + 1 < text.size() && text[i + 1] == '\xa0') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::vector<std::string> ReadTableColumns(CppSQLite3DB& db, const std::string& table) {
  std::vector<std::string> columns;
  if (!db.IsOpen()) return columns;
  try {
    std::string sql = "PRAGMA table_info(\"" + table + "\");";
    CppSQLite3Query query = db.RunSelect(sql.c_str());
    int nameField = query.FieldIndex("name");
    while (!query.AtEnd() && nameField >= 0) {
      const char* name = query.FieldText(nameField);
      columns.emplace_back(name ? name : "");
      query.NextRow();
    }
  } catch (const CppSQLite3Exception&) {
    // An unreadable schema reads as a missing table; the caller falls back to its defaults.
    columns.clear();
  }
  return columns;
}

int ColumnPosition(const std::vector<std::string>& columns, std::string_view name, int fallback) {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) return static_cast<int>(i);
  }
  return fallback;
}

std::string FormatText(const char* format, ...) {
  char buffer[1280];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace tarsen

namespace tarsen {

CarveOrigin OriginOf(const CarvedRow& row) {
  CarveOrigin origin;
  origin.m_carved = true;
  origin.m_page = row.m_page;
  origin.m_offset = row.m_offset;
  origin.m_walFrame = row.m_walFrame;
  switch (row.m_source) {
    case CarveSource::kCell:
      origin.m_site = CarveSite::kCell;
      break;
    case CarveSource::kFreeblock:
      origin.m_site = CarveSite::kFreeblock;
      break;
    case CarveSource::kUnallocated:
      origin.m_site = CarveSite::kUnallocated;
      break;
    case CarveSource::kFreelistPage:
      origin.m_site = CarveSite::kFreelistPage;
      break;
    case CarveSource::kOtherPage:
      origin.m_site = CarveSite::kOtherPage;
      break;
  }
  switch (row.m_walState) {
    case WalFrameState::kNone:
      origin.m_walState = CarveLogState::kNone;
      break;
    case WalFrameState::kCommitted:
      origin.m_walState = CarveLogState::kCommitted;
      break;
    case WalFrameState::kUncommitted:
      origin.m_walState = CarveLogState::kUncommitted;
      break;
    case WalFrameState::kInvalid:
      origin.m_walState = CarveLogState::kInvalid;
      break;
  }
  return origin;
}

namespace {
PhoneLangLookup& LangLookupSlot() {
  static PhoneLangLookup lookup;
  return lookup;
}
}  // namespace

void SetPhoneLangLookup(PhoneLangLookup lookup) { LangLookupSlot() = std::move(lookup); }

std::string PhoneLangText(const std::string& key) {
  const PhoneLangLookup& lookup = LangLookupSlot();
  std::string text = lookup ? lookup(key) : std::string();
  return text.empty() ? key : text;
}

}  // namespace tarsen
