// Carving any table by its own schema: the rules come from the table's CREATE TABLE statement
// (declared type affinity -> allowed serial types, NOT NULL, INTEGER PRIMARY KEY as the row id),
// widened by the serial types its live rows actually hold. Tables that were dropped are found by
// carving their schema rows out of the free space of page 1 and the free pages. Rows are searched
// only on the table's own pages and on pages no live b-tree owns, so rows of a table with the same
// column types are not handed over twice.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "carver/CarveProfiles.h"
#include "carver/SqliteCarver.h"
#include "carver/TableSchema.h"

namespace tarsen {

// A table of a database file, live or dropped.
struct CarveTable {
  std::string m_name;
  std::string m_sql;
  uint32_t m_rootPage = 0;
  bool m_dropped = false;       // its schema row was carved from free space
  uint64_t m_schemaOffset = 0;  // dropped tables: file offset of the carved schema row
  TableSchema m_schema;
  std::string m_parseError;  // empty when m_schema was read from m_sql
};

// Lists the tables of the database image `file` (from request.m_baseOffset on; the page size
// override applies): the live ones in sqlite_master order, then the dropped ones whose schema rows
// were carved, each once (a dropped table whose statement differs from the live table of that name
// is listed as an earlier version). Returns kCarveOk, also for bytes that are no database.
int ListCarveTables(std::span<const uint8_t> file, const CarveRequest& request,
                    std::vector<CarveTable>& tables);

// Derives the carving profile of `table`: the rules of its columns and the row-id column. Returns
// kCarveOk, or kCarveTableUnsupported with the reason in `why` for a WITHOUT ROWID or virtual
// table or a statement that does not parse.
int BuildTableProfile(std::span<const uint8_t> db, const CarveTable& table,
                      carve::CarveProfile& profile, std::string& why);

// What to carve by schema. request.m_profile and m_expectedColumns are not used.
struct TableCarveRequest {
  CarveRequest m_request;             // page size, base offset, debug, progress
  std::vector<std::string> m_tables;  // names (SQLite's case-insensitive match); empty: every table
};

// Receives each row with the table it was carved for. The row is reused after the call.
using TableRowSink = std::function<void(const CarveTable& table, const CarvedRow& row)>;

// Carves each requested table of `file` by its schema. Returns kCarveOk; kCarveNoSuchTable when a
// named table is neither live nor dropped; kCarveTableUnsupported when a named table is WITHOUT
// ROWID or virtual (nothing is carved then; `message` says which and why). Carving every table
// passes such tables over and says so in `message`, one line each.
int CarveTablesBytes(std::span<const uint8_t> file, const TableCarveRequest& request,
                     const TableRowSink& sink, std::string& message);

// Maps `path` read-only and carves it as CarveTablesBytes does; file statuses as CarveFile.
int CarveTablesFile(const std::filesystem::path& path, const TableCarveRequest& request,
                    const TableRowSink& sink, std::string& message);

// Carves the tables of the database image `db` together with its write-ahead log `wal`. The
// schema, the rules and which pages a table owns are read from the database SQLite would read
// (the file with the log's committed frames applied, built in memory when the log holds any),
// so a table created or refilled since the last checkpoint is carved too. The file's pages are
// carved as CarveTablesBytes does; then every frame, whatever its state, with rows credited to
// it as CarveWalBytes does (m_walFrame, m_walState, m_offset into the log). From the log, rows
// that repeat a row handed over before, and the live rows of the page versions SQLite reads,
// are skipped. request.m_request.m_baseOffset applies to the database only. An empty log, or
// one without frames, carves the database alone; an empty database carves the log alone.
int CarveTablesBytesWithLog(std::span<const uint8_t> db, std::span<const uint8_t> wal,
                            const TableCarveRequest& request, const TableRowSink& sink,
                            std::string& message);

// Maps the database and its log read-only and carves them as CarveTablesBytesWithLog does. An
// empty `walPath` takes "<dbPath>-wal" when that file exists; statuses as CarveFileWithLog.
int CarveTablesFileWithLog(const std::filesystem::path& dbPath,
                           const std::filesystem::path& walPath, const TableCarveRequest& request,
                           const TableRowSink& sink, std::string& message);

}  // namespace tarsen
