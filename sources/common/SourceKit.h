// What every data source needs besides its own facts: Apple's time stamps, the columns of a live
// table by name, carved cells read by those names, and one call that finds an app database and its
// write-ahead log in the backup and opens it for the run. A new source includes this and nothing
// else of the kind.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/BaseItem.h"
#include "core/CppSQLite3.h"
#include "core/DbSqlite.h"
#include "core/Provenance.h"

namespace tarsen {

struct CarvedRow;
struct CarvedCell;
struct CCategoryHolder;

// Seconds between 1970-01-01 and 2001-01-01, the epoch of Apple's time stamps.
inline constexpr int64_t kAppleEpochOffset = 978307200;

// Turns a raw time column into Unix seconds when its unit is unknown: a value that reads as a Unix
// time of 1993 or later is kept; anything else is taken as seconds since 2001, or as nanoseconds
// since 2001 when it exceeds 32 bits. Negative values and values past the year 3000 count as not
// being Unix times.
double NormalizeAppleTime(int64_t raw);

// Seconds since 2001-01-01 (a column known to hold that unit) to Unix seconds.
inline double AppleSecondsToUnix(double seconds) { return seconds + kAppleEpochOffset; }

// Removes every U+00A0 (no-break space).
std::string RemoveNoBreakSpaces(std::string_view text);

// printf into a std::string (the historic key texts, cut at 1279 bytes).
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The columns of one live table in their stored order, which is also the order of a carved row's
// cells. Empty when the table is missing or its schema cannot be read.
class CTableColumns {
 public:
  CTableColumns() = default;
  // Reads the columns of `table` from the open database.
  CTableColumns(CppSQLite3DB& db, const std::string& table);
  // The columns a CREATE TABLE statement declares (read in a private in-memory database). For a
  // database whose schema cannot be read any more but whose statement text survives in its bytes.
  // Empty when the statement does not parse.
  static CTableColumns FromStatement(const std::string& createSql, const std::string& table);
  // FromStatement with the statement found in the first megabytes of the database file at
  // `path` ("CREATE TABLE <table> (" up to its closing parenthesis). Empty when none survives.
  static CTableColumns FromFile(const std::string& path, const std::string& table);
  // Positions to use for the named columns when the live table cannot be probed (a damaged
  // schema): the layout of the iOS generations the carver profile was made for.
  void SetFallback(std::initializer_list<std::pair<const char*, int>> positions);

  bool Empty() const { return m_names.empty(); }
  size_t Count() const { return m_names.size(); }
  const std::vector<std::string>& Names() const { return m_names; }
  bool Has(std::string_view name) const { return Position(name) >= 0; }
  // The position of `name`, or -1.
  int Position(std::string_view name) const;

 private:
  // Looked up by string_view without building a string: a carve asks for several names per row.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  std::vector<std::string> m_names;
  std::unordered_map<std::string, int, NameHash, std::equal_to<>> m_positions;
};

// The cells of one carved row, read by the live table's column names. A name the table lacks, a
// cell the row lacks and an SQL NULL all read as empty or 0.
class CCarvedCells {
 public:
  CCarvedCells(const CarvedRow& row, const CTableColumns& columns)
      : m_row(row), m_columns(columns) {}

  const CarvedCell* Cell(std::string_view name) const;
  bool IsNull(std::string_view name) const;
  // The cell's bytes as stored.
  std::string_view Bytes(std::string_view name) const;
  // The cell's text, repaired to valid UTF-8.
  std::string Text(std::string_view name) const;
  int64_t Int(std::string_view name) const;
  double Real(std::string_view name) const;
  // Where the carver found the row, for the record built from it.
  CarveOrigin Origin() const;

 private:
  const CarvedRow& m_row;
  const CTableColumns& m_columns;
};

// Where the carver found `row`.
CarveOrigin OriginOf(const CarvedRow& row);

// Settles the display order of a chat source once its load ends. Carved messages were handled last
// to first and noted per conversation in `deletedHeads`; they go back in carver order ahead of the
// live ones. The list opens with the conversations that received a carved message (`frontMoves`,
// the most recent first), then those opened by live messages (`appended`) in reading order.
template <typename Conversation>
std::vector<Conversation*> SettleConversationOrder(
    std::unordered_map<Conversation*, std::vector<BaseItem*>>& deletedHeads,
    const std::vector<Conversation*>& frontMoves, const std::vector<Conversation*>& appended) {
  for (auto& [conversation, heads] : deletedHeads) {
    std::vector<BaseItem*> children(heads.rbegin(), heads.rend());
    children.insert(children.end(), conversation->m_children.begin(),
                    conversation->m_children.end());
    conversation->m_children = std::move(children);
  }
  deletedHeads.clear();
  std::vector<Conversation*> order(frontMoves.rbegin(), frontMoves.rend());
  for (Conversation* conversation : appended) {
    if (!conversation->m_deleted) order.push_back(conversation);
  }
  return order;
}

// How OpenAppDatabase went.
enum class AppDatabaseStatus {
  kOpened,        // found and loaded (the load may still have met damage: see LoadFailed)
  kAbsent,        // the backup has no such database
  kLookupFailed,  // the manifest could not be searched
  kUnreadable,    // found, but it could not be opened (reason in the run's diagnostics)
};

// Finds the first regular file of `domain` whose relative path ends in "/" + `fileName` (in a plain
// folder: any file of that name below the folder), hands `db` the write-ahead log the backup stores
// for exactly that file, the run's diagnostics under `sourceName` and its stop request, and calls
// db.Open(path, 0), which loads the category. The database is closed again afterwards; the
// records stay with the source.
AppDatabaseStatus OpenAppDatabase(CCategoryHolder& holder, CDbSqlite& db, const char* sourceName,
                                  const std::string& domain, const std::string& fileName);

}  // namespace tarsen
