// Rendering of record columns as text. The time rule is the one every export has used: a value
// that reads as a Unix time of 1993 or later is one; anything else is Apple's epoch.
#include "report/RecordColumns.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace tarsen {
namespace {

constexpr int64_t kAppleEpochOffset = 978307200;
constexpr int64_t kYear3000 = 32503680000;

bool ToLocal(int64_t seconds, struct tm& out) {
  if (seconds < 0 || seconds >= kYear3000) return false;
  time_t t = static_cast<time_t>(seconds);
  return localtime_r(&t, &out) != nullptr;
}

}  // namespace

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
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

std::string TimeZoneLabel() {
  constexpr std::string_view kZoneFolder = "zoneinfo/";
  const char* tz = std::getenv("TZ");
  if (tz && *tz) {
    std::string_view name = tz;
    if (name.front() == ':') name.remove_prefix(1);
    const size_t at = name.find(kZoneFolder);
    if (at != std::string_view::npos) name.remove_prefix(at + kZoneFolder.size());
    if (!name.empty()) return std::string(name);
  }
  std::error_code ec;
  const std::string target = std::filesystem::read_symlink("/etc/localtime", ec).string();
  const size_t at = ec ? std::string::npos : target.find(kZoneFolder);
  if (at != std::string::npos) return target.substr(at + kZoneFolder.size());
  // No zone name to be had: state the offset in force now.
  const time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "UTC%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return buffer;
}

std::string CellText(const CellValue& value, ColumnType type) {
  if (std::holds_alternative<std::monostate>(value)) return std::string();
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (type == ColumnType::kTime) {
    const double time = std::holds_alternative<double>(value)
                            ? std::get<double>(value)
                            : static_cast<double>(std::get<int64_t>(value));
    return FormatRecordTime(time);
  }
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", std::get<double>(value));
  return buffer;
}

RecordColumn GroupNameColumn(const char* name) {
  return {name, ColumnType::kField,
          [](const BaseItem&, const ColumnContext& c) -> CellValue {
            return c.group ? c.group->m_name : std::string();
          },
          kInTable};
}

RecordColumn RecordTimeColumn(const char* name) {
  return {name, ColumnType::kTime,
          [](const BaseItem& r, const ColumnContext&) -> CellValue { return r.m_time; }};
}

RecordFields FieldsOf(const RecordKind& kind, const BaseItem& record,
                      const ColumnContext& context) {
  RecordFields fields;
  for (const RecordColumn& column : kind.columns) {
    if (!(column.outputs & kInShow) || !*column.name || !column.value) continue;
    fields.emplace_back(column.name, CellText(column.value(record, context), column.type));
  }
  return fields;
}

}  // namespace tarsen
