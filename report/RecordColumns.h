// The columns of a record kind, declared once by the source that makes such records. The CSV file,
// the HTML table, the JSON Lines file, `tarsen show` and the desktop table all render from the same
// list, so a column added here appears everywhere and a field is never formatted two ways.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/BaseItem.h"
#include "core/LangLookup.h"

namespace tarsen {

enum class ColumnType {
  kText,    // free text from the phone (a message, a note): always quoted in CSV
  kField,   // a name, a number, a label: quoted in CSV only when it has to be
  kTime,    // Unix seconds, shown in local time
  kNumber,  // an integer or a real
};

// Where a column appears. The CSV and HTML table keep the historic layout, empty columns included;
// JSON and show list only named columns that mean something on their own.
enum ColumnOutput : unsigned {
  kInTable = 1,  // CSV and HTML table
  kInJson = 2,
  kInShow = 4,
  kEverywhere = kInTable | kInJson | kInShow,
};

using CellValue = std::variant<std::monostate, std::string, int64_t, double>;

// What an accessor may need besides the record: the group it is listed under (a conversation) and
// the language of the export.
struct ColumnContext {
  const FriendItem* group = nullptr;
  const LangLookup* lang = nullptr;
  std::string Lang(const std::string& key) const { return lang && *lang ? (*lang)(key) : ""; }
};

struct RecordColumn {
  const char* name = "";  // field name in JSON and show; "" for a column kept only for the layout
  ColumnType type = ColumnType::kField;
  std::function<CellValue(const BaseItem& record, const ColumnContext& context)> value;
  unsigned outputs = kEverywhere;
};

// One record kind: the language key of its CSV header line (titles separated by commas, one per
// table column) and its columns in table order.
struct RecordKind {
  const char* headerKey = "";
  std::vector<RecordColumn> columns;
};

// Columns many record kinds share: the name of the group a record is listed under (table only:
// JSON names the group itself), and the record's own time.
RecordColumn GroupNameColumn(const char* name = "contact");
RecordColumn RecordTimeColumn(const char* name = "time");

// A value as text for the table and show: times in local time, numbers in decimal.
std::string CellText(const CellValue& value, ColumnType type);

// Named (column name, text) pairs of a record for show and searching, in column order.
using RecordFields = std::vector<std::pair<std::string, std::string>>;
RecordFields FieldsOf(const RecordKind& kind, const BaseItem& record, const ColumnContext& context);

// "YYYY-MM-DD hh:mm:ss" in local time (the zone of TZ) for a record time; whole seconds that do not
// read as a Unix time since 1993 are taken as seconds (or nanoseconds) since 2001. Empty when no
// local time exists.
std::string FormatRecordTime(double time);

// The zone local times are shown in, for the titles of time columns: the TZ name ("Asia/Shanghai",
// "UTC"), else the zone the machine is set to, else its current offset ("UTC+08:00").
std::string TimeZoneLabel();

}  // namespace tarsen
