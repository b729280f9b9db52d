// Inside the carver: reading a database image the way SQLite lays it out, without SQLite, for the
// parts that carving by a table's own schema needs: the local and overflow parts of a payload, the
// pages and rows of a live table b-tree, and a record's serial types. Layout facts come from the
// public SQLite file-format document. Every read is bounded by the image; chains and trees that
// loop or leave the file end the read, never the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "carver/PageReader.h"

namespace tarsen::carve {

// Bytes 20 of the file header: space at the end of each page that b-tree content does not use.
inline constexpr size_t kHeaderReservedBytes = 20;

class CDatabaseImage {
 public:
  // `pageCount` as the header (or the file size) gives it; pages past the file's end do not exist.
  CDatabaseImage(std::span<const uint8_t> db, size_t pageSize, uint64_t pageCount);

  std::span<const uint8_t> Bytes() const { return m_db; }
  size_t PageSize() const { return m_pageSize; }
  size_t UsableSize() const { return m_usable; }
  uint64_t PageCount() const { return m_pageCount; }
  bool PageInFile(uint64_t n) const {
    return n >= 1 && n <= m_pageCount && (n - 1) * m_pageSize < m_db.size();
  }
  size_t PageStart(uint64_t n) const { return static_cast<size_t>(n - 1) * m_pageSize; }
  // Offset of the b-tree header of page `n` (past the file header on page 1).
  size_t BtreeHeader(uint64_t n) const;
  CPageReader Page(uint64_t n) const {
    return CPageReader(m_db, PageStart(n), PageStart(n) + m_pageSize);
  }

 private:
  std::span<const uint8_t> m_db;
  size_t m_pageSize;
  size_t m_usable;
  uint64_t m_pageCount;
};

// How many bytes of a table-leaf payload of `payload` bytes stay on the b-tree page; the rest goes
// to overflow pages. Equal to `payload` when nothing spills.
size_t LocalPayloadSize(size_t usable, uint64_t payload);

// Whether a page of the overflow chain may be read. Called with each page before it is read.
using OverflowPageCheck = std::function<bool(uint32_t page)>;

// Appends to `out` up to `length` bytes of the overflow chain that starts at page `first`. The
// chain is intact when every page is in the file, seen once, passes `check` (when set), holds a
// next-pointer that stays in range, and the last needed page ends the chain. Reading stops at the
// first page that fails; returns whether all `length` bytes were read from an intact chain.
bool ReadOverflowChain(const CDatabaseImage& image, uint32_t first, uint64_t length,
                       const OverflowPageCheck& check, std::vector<uint8_t>& out);

// One row of a live table b-tree.
struct LiveRow {
  int64_t rowId = 0;
  std::span<const uint8_t> payload;  // the whole record; valid until the next row
  bool complete = true;              // false when an overflow chain broke
  uint32_t page = 0;
};

// Walks the table b-tree rooted at `root`: `onPage` sees every page of the tree (interior and
// leaf, each once), `onRow` every leaf cell in key order. Either may be empty. Pages out of the
// file, seen twice, or not b-tree pages end that branch. Returns false when the root is no table
// b-tree page.
bool WalkTableBtree(const CDatabaseImage& image, uint32_t root,
                    const std::function<void(uint32_t page)>& onPage,
                    const std::function<void(const LiveRow& row)>& onRow);

// Every page of the index or table b-tree rooted at `root`, each once.
void WalkBtreePages(const CDatabaseImage& image, uint32_t root,
                    const std::function<void(uint32_t page)>& onPage);

// Reads a record header: the serial types in `types` and the offset of the body. Returns false
// when the header does not parse inside `payload` or holds a reserved type.
bool ReadRecordHeader(std::span<const uint8_t> payload, std::vector<uint64_t>& types,
                      size_t& bodyStart);

}  // namespace tarsen::carve
