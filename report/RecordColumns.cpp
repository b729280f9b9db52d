// Rendering of record columns as text. The time rule is the one every export has used: a value
// that reads as a Unix time of 1993 or later is one; anything else is Apple's epoch.
#include "report/RecordColumns.h"

#include <cmath>
#include <cstdio>
#include <ctime>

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
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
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

RecordFields FieldsOf(const RecordKind& kind, const BaseItem& record,
                      const ColumnContext& context) {
  RecordFields fields;
  for (const RecordColumn& column : kind.columns) {
    if (!(column.outputs & kInShow) || !*column.name || !column.value) continue;
    std::string text = CellText(column.value(record, context), column.type);
    if (column.type == ColumnType::kTime) {
      while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    fields.emplace_back(column.name, std::move(text));
  }
  return fields;
}

}  // namespace tarsen
