// Arbitrary bytes as a database carved by its own schema: sqlite_master is read from the bytes,
// every CREATE TABLE found (live or carved from free space) is parsed and carved, overflow chains
// are followed. The first byte picks the shape: the header's page size or 512-byte pages, and the
// database behind a 3-byte prefix or not, and whether the input is a database and its write-ahead
// log (byte 1 then gives the database's length in 64-byte units, the rest is the log). The bytes
// are also parsed as a CREATE TABLE statement. Every reported row must lie inside the bytes it
// names and hold as many cells as its table has columns.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "carver/SchemaCarver.h"
#include "carver/TableSchema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t shape = data[0];
  std::span<const uint8_t> file(data, size);

  tarsen::TableSchema schema;
  std::string error;
  tarsen::ParseCreateTable(std::string_view(reinterpret_cast<const char*>(data), size), schema,
                           error);

  tarsen::TableCarveRequest request;
  if (shape & 1) request.m_request.m_pageSize = 512;
  if (shape & 2) request.m_request.m_baseOffset = 3;
  std::string message;
  std::span<const uint8_t> db = file, wal;
  if ((shape & 4) && size >= 2) {
    db = file.subspan(2, std::min<size_t>(static_cast<size_t>(data[1]) * 64, size - 2));
    wal = file.subspan(2 + db.size());
  }
  const tarsen::TableRowSink check = [&](const tarsen::CarveTable& table,
                                         const tarsen::CarvedRow& row) {
    const size_t within = row.m_walFrame ? wal.size() : db.size();
    if (row.m_offset >= within || row.m_page == 0) std::abort();
    if (row.m_cells.size() != table.m_schema.m_columns.size()) std::abort();
    for (const auto& cell : row.m_cells)
      if (cell.m_cut && !row.m_partial) std::abort();
  };
  if (shape & 4)
    tarsen::CarveTablesBytesWithLog(db, wal, request, check, message);
  else
    tarsen::CarveTablesBytes(db, request, check, message);
  return 0;
}
