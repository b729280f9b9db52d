// Where a recovered record was carved from: the database page and offset, or the write-ahead-log
// frame that held an image of that page, so that a report can say where a deleted record was found.
// The carver's own types stay in carver/; the sources translate them into these when they build a
// record, which keeps the record model free of the carver.
#pragma once

#include <cstdint>
#include <string>

namespace tarsen {

// Where inside the page image the record lay.
enum class CarveSite : uint8_t {
  kCell,          // an allocated cell (of a page version the live database no longer shows)
  kFreeblock,     // a freeblock of a b-tree page
  kUnallocated,   // the gap between the cell pointers and the cell content
  kFreelistPage,  // a page of the free list
  kOtherPage,     // overflow, pointer-map, torn or unknown page, or a page header area
};

// How the log frame stands against what SQLite would replay; kNone for the database file.
enum class CarveLogState : uint8_t { kNone, kCommitted, kUncommitted, kInvalid };

struct CarveOrigin {
  bool m_carved = false;  // false for a live record: nothing below is set
  uint32_t m_page = 0;    // 1-based database page (the page a log frame holds an image of)
  uint64_t m_offset = 0;  // byte offset of the record header in the database file, or in the log
  CarveSite m_site = CarveSite::kOtherPage;
  uint32_t m_walFrame = 0;  // 1-based log frame, 0 when found in the database file
  CarveLogState m_walState = CarveLogState::kNone;
  // For a live record the app itself keeps as deleted, where it keeps it ("Recently Deleted
  // folder"); a static text, null otherwise.
  const char* m_place = nullptr;
};

// "page 12 offset 45123 freeblock", or for a log row
// "wal frame 171 (committed) page 8 offset 700412 cell" (the offset is then one into the log);
// for a record that was not carved, its place (m_place), or empty.
std::string FormatCarveOrigin(const CarveOrigin& origin);

}  // namespace tarsen
