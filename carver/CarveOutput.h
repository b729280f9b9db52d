// Carved rows as JSON lines, the output of `tarsen carve`: one object per row, written through a
// large buffer with no allocation per row once the buffer has grown, so that writing keeps pace
// with carving. The command's help describes the format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "carver/SqliteCarver.h"

namespace tarsen {

class CCarveJsonWriter {
 public:
  explicit CCarveJsonWriter(FILE* out);
  ~CCarveJsonWriter();
  CCarveJsonWriter(const CCarveJsonWriter&) = delete;
  CCarveJsonWriter& operator=(const CCarveJsonWriter&) = delete;

  // Appends one line; `table` (may be null) is named first when set.
  void Write(const CarvedRow& row, const std::string* table = nullptr);
  // Writes what is buffered; false once any write has failed.
  bool Flush();

  uint64_t Rows() const { return m_rows; }
  uint64_t RowsFromLog() const { return m_rowsFromLog; }
  uint64_t PartialRows() const { return m_partialRows; }

 private:
  // The write position with at least `bytes` free behind it.
  char* Room(size_t bytes);
  static char* PutValue(char* out, const CarvedCell& cell, const CarvedRow& row);

  FILE* m_out;
  std::string m_buffer;  // its size is the room; m_used bytes of it are written
  size_t m_used = 0;
  bool m_failed = false;
  uint64_t m_rows = 0;
  uint64_t m_rowsFromLog = 0;
  uint64_t m_partialRows = 0;
};

// Which write-ahead log `tarsen carve --table` reads with the database.
struct TableLogChoice {
  bool m_read = true;            // false: the database file alone
  std::filesystem::path m_path;  // empty: "<db>-wal" when that file exists
};

// `tarsen carve DB --table NAME ... | --all-tables`: carves the tables by their own schema, with
// the database's write-ahead log unless `log` says otherwise, and writes each row with "table"
// to `out`; the summary and any refusal go to `err`. `request` carries the page size, base
// offset, debug and progress settings. Returns the exit status: 0, 1 for a file that cannot be
// read, 2 for a table that is missing or cannot be carved.
int CarveTablesToJson(const std::filesystem::path& db, const std::vector<std::string>& tables,
                      const CarveRequest& request, FILE* out, FILE* err,
                      const TableLogChoice& log = {});

}  // namespace tarsen
