// Inside the carver: the file-format facts the page walk and the log reader share, and the page
// walk itself as the log reader drives it (one database image, or one page image per log frame).
// Layout facts come from the public SQLite file-format document.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "carver/CarveProfiles.h"
#include "carver/PageReader.h"
#include "carver/SqliteCarver.h"

namespace tarsen::carve {

// Database file header fields.
inline constexpr size_t kFileHeaderSize = 100;
inline constexpr size_t kHeaderPageSize = 16;
inline constexpr size_t kHeaderChangeCounter = 24;
inline constexpr size_t kHeaderPageCount = 28;
inline constexpr size_t kHeaderFreelistTrunk = 32;
inline constexpr size_t kHeaderVersionValidFor = 92;
inline constexpr uint32_t kPageSizeField65536 = 1;
inline constexpr uint32_t kMaxPageCount = 16777215;
inline constexpr size_t kMinPageSize = 512;
inline constexpr size_t kMaxPageSize = 65536;
inline constexpr int kMaxColumns = 32767;  // SQLite's hard column limit

// B-tree page header fields, relative to the header (offset 100 on page 1, else 0).
inline constexpr size_t kPageFlag = 0;
inline constexpr size_t kPageFirstFreeblock = 1;
inline constexpr size_t kPageCellCount = 3;
inline constexpr size_t kPageContentStart = 5;
inline constexpr size_t kPageRightChild = 8;
inline constexpr size_t kLeafHeaderSize = 8;
inline constexpr size_t kInteriorHeaderSize = 12;
inline constexpr uint8_t kInteriorIndexPage = 2;
inline constexpr uint8_t kInteriorTablePage = 5;
inline constexpr uint8_t kLeafIndexPage = 10;
inline constexpr uint8_t kLeafTablePage = 13;
inline constexpr size_t kFreeblockHeaderSize = 4;

// Freelist trunk page fields.
inline constexpr size_t kTrunkNext = 0;
inline constexpr size_t kTrunkLeafCount = 4;
inline constexpr size_t kTrunkLeaves = 8;

// Big-endian header field readable from `db`, or 0.
inline uint64_t HeaderField(std::span<const uint8_t> db, size_t offset, size_t width) {
  CPageReader header(db, 0, kFileHeaderSize);
  return header.Contains(offset, width) ? header.BigEndian(offset, width) : 0;
}

inline bool PageSizeOverrideBad(int pageSize) {
  return pageSize != 0 &&
         (pageSize < static_cast<int>(kMinPageSize) || pageSize > static_cast<int>(kMaxPageSize));
}

// Page size (the override when positive, else the header's) and page count of a database image.
// False when the image is no database that can be paged through.
bool ImageGeometry(std::span<const uint8_t> db, int pageSizeOverride, size_t& pageSize,
                   uint64_t& pageCount);

// Hands `each` the child page numbers of the interior table page whose b-tree header is at
// `header` and whose image starts at `pageStart`, in cell order and then the right-most child.
// Pointers that leave the page are passed over; the others may still be good.
template <typename Each>
void ForEachChildPage(const CPageReader& page, size_t pageStart, size_t header, Each each) {
  size_t cells = 0;
  try {
    if (page.Byte(header + kPageFlag) != kInteriorTablePage) return;
    cells = page.BigEndian(header + kPageCellCount, 2);
  } catch (const CarveRangeError&) {
    return;
  }
  // A damaged count can claim more cells than the page has room for pointers; the pointers
  // that fit are read, and one leaving the page is passed over without a throw (a page of noise
  // would otherwise raise thousands).
  const size_t pointers = header + kInteriorHeaderSize;
  if (pointers <= page.End()) cells = std::min(cells, (page.End() - pointers) / 2);
  for (size_t i = 0; i < cells; ++i) {
    if (!page.Contains(pointers + 2 * i, 2)) break;
    const size_t pointer = page.BigEndian(pointers + 2 * i, 2);
    if (page.Contains(pageStart + pointer, 4)) each(page.BigEndian(pageStart + pointer, 4));
  }
  try {
    each(page.BigEndian(header + kPageRightChild, 4));
  } catch (const CarveRangeError&) {
  }
}

// Remembers the rows handed over in one run, so that the copies every later frame of a page
// repeats are not handed over again. Cell values, with the raw number so that reals differing
// past the text's six decimals stay apart, and the row id make the key. Only a 128-bit digest of
// it is kept (two independent 64-bit hashes), so memory grows by a few dozen bytes a row, not
// by the row's size; a false match is as likely as a 128-bit collision.
class CRepeatFilter {
 public:
  // True the first time a row with these cells and this row id is seen.
  bool FirstTime(const CarvedRow& row);

 private:
  struct Digest {
    uint64_t first;
    uint64_t second;
    bool operator==(const Digest&) const = default;
  };
  struct DigestHash {
    size_t operator()(const Digest& digest) const {
      return static_cast<size_t>(digest.first ^ (digest.second * 0x9e3779b97f4a7c15ULL));
    }
  };

  void AppendNumber(uint64_t value);

  std::string m_key;
  std::unordered_set<Digest, DigestHash> m_seen;
};

// Carves the pages of one image (a database, or the frames of a log) under one profile. The
// request, profile and sink must outlive the walk.
class CPageWalk {
 public:
  CPageWalk(std::span<const uint8_t> db, const CarveRequest& request, const CarveProfile& profile,
            int columns, size_t pageSize, uint64_t pageCount, const CarveSink& sink);
  ~CPageWalk();

  // Every page of the database image, or the request's page list with the children of listed
  // interior table pages.
  void Run();

  // The page image of one log frame that starts `imageStart` bytes into the image. Which pages
  // were free when the frame was written is not known, so no row is told to be on one.
  void CarveFrame(const WalFrame& frame, size_t imageStart);

  // Carve only pages whose entry is true (indexed by page number); the vector must outlive the
  // walk. Without a filter every page is carved.
  void SetPageFilter(const std::vector<bool>* pages);

 private:
  class CImpl;
  std::unique_ptr<CImpl> m_impl;
};

}  // namespace tarsen::carve
