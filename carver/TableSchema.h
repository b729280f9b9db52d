// What a CREATE TABLE statement says about the records of its table: the stored columns in record
// order, each column's type affinity and NOT NULL, which column is the row id, and whether the
// table keeps its rows in a row-id b-tree at all. Affinity rules follow SQLite's documented
// "Determination Of Column Affinity"; the statement comes from a database file, so it is untrusted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarsen {

enum class ColumnAffinity : uint8_t { kText, kNumeric, kInteger, kReal, kBlob };

// The affinity SQLite gives a declared type ("VARCHAR(20)" -> text, "" -> blob, ...).
ColumnAffinity AffinityOfDeclaredType(std::string_view declared);

struct SchemaColumn {
  std::string m_name;
  std::string m_declaredType;
  ColumnAffinity m_affinity = ColumnAffinity::kBlob;
  bool m_notNull = false;
  bool m_rowIdAlias =
      false;  // INTEGER PRIMARY KEY: the record stores NULL, the value is the row id
};

struct TableSchema {
  std::string m_name;
  std::vector<SchemaColumn> m_columns;  // stored columns in record order (virtual generated
                                        // columns, which a record does not hold, are left out)
  int m_rowIdAlias = -1;                // index into m_columns, or -1
  bool m_withoutRowId = false;          // rows live in an index b-tree keyed by the primary key
  bool m_virtual = false;               // CREATE VIRTUAL TABLE: rows live in other tables
};

// Reads `sql` (a CREATE TABLE or CREATE VIRTUAL TABLE statement as sqlite_master stores it).
// Returns false and says why in `error` when it is no such statement or cannot be read; a
// WITHOUT ROWID or virtual table parses and is flagged, and the caller decides.
bool ParseCreateTable(std::string_view sql, TableSchema& table, std::string& error);

}  // namespace tarsen
