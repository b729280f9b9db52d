// Live b-tree reading for the schema-driven carver: payload spill rule, overflow chains, table and
// index b-tree walks, record headers. Layout facts from the public SQLite file-format document.
#include "carver/BtreeReader.h"

#include <algorithm>

#include "carver/PageWalk.h"

namespace tarsen::carve {
namespace {

// A tree deeper than this is a loop or garbage; SQLite's own limit is far lower.
constexpr int kMaxTreeDepth = 64;
constexpr size_t kOverflowNext = 0;
constexpr size_t kOverflowContent = 4;

bool IsBtreeFlag(uint8_t flag) {
  return flag == kInteriorIndexPage || flag == kInteriorTablePage || flag == kLeafIndexPage ||
         flag == kLeafTablePage;
}

}  // namespace

CDatabaseImage::CDatabaseImage(std::span<const uint8_t> db, size_t pageSize, uint64_t pageCount)
    : m_db(db), m_pageSize(pageSize), m_usable(pageSize), m_pageCount(pageCount) {
  const uint64_t reserved = HeaderField(db, kHeaderReservedBytes, 1);
  // SQLite needs at least 480 usable bytes; a larger reserve is damage, not a layout.
  if (pageSize > reserved && pageSize - reserved >= 480) m_usable = pageSize - reserved;
}

size_t CDatabaseImage::BtreeHeader(uint64_t n) const {
  return PageStart(n) + (n == 1 ? kFileHeaderSize : 0);
}

size_t LocalPayloadSize(size_t usable, uint64_t payload) {
  const uint64_t maxLocal = usable - 35;
  if (payload <= maxLocal) return static_cast<size_t>(payload);
  const uint64_t minLocal = (usable - 12) * 32 / 255 - 23;
  const uint64_t k = minLocal + (payload - minLocal) % (usable - 4);
  return static_cast<size_t>(k <= maxLocal ? k : minLocal);
}

bool ReadOverflowChain(const CDatabaseImage& image, uint32_t first, uint64_t length,
                       const OverflowPageCheck& check, std::vector<uint8_t>& out) {
  const size_t perPage = image.UsableSize() - kOverflowContent;
  const uint64_t pagesNeeded = (length + perPage - 1) / perPage;
  if (pagesNeeded > image.PageCount()) return false;
  // Pages already read in this chain; chains are short next to the file, so a sorted vector
  // would do, but a chain of a large blob may run to thousands of pages.
  std::vector<uint32_t> seen;
  uint64_t left = length;
  uint32_t page = first;
  for (uint64_t i = 0; i < pagesNeeded; ++i) {
    if (!image.PageInFile(page) || (check && !check(page))) return false;
    auto it = std::lower_bound(seen.begin(), seen.end(), page);
    if (it != seen.end() && *it == page) return false;
    seen.insert(it, page);
    const CPageReader reader = image.Page(page);
    const size_t start = image.PageStart(page);
    uint64_t next = 0;
    try {
      next = reader.BigEndian(start + kOverflowNext, 4);
    } catch (const CarveRangeError&) {
      return false;
    }
    // A live b-tree page starts with its flag; an overflow page with a page number whose first
    // byte is 0 in any file we can carve (at most 2^24 pages).
    if (next > image.PageCount() || IsBtreeFlag(reader.Byte(start))) return false;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, perPage));
    const size_t available =
        reader.End() > start + kOverflowContent ? reader.End() - start - kOverflowContent : 0;
    std::span<const uint8_t> bytes =
        reader.Bytes(start + kOverflowContent, std::min(take, available));
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (bytes.size() < take) return false;
    left -= take;
    const bool last = i + 1 == pagesNeeded;
    if (last) return next == 0;
    if (next == 0) return false;
    page = static_cast<uint32_t>(next);
  }
  return left == 0;
}

namespace {

void WalkPages(const CDatabaseImage& image, uint32_t n, int depth, std::vector<bool>& seen,
               const std::function<void(uint32_t)>& onPage,
               const std::function<void(const LiveRow&)>* onRow, std::vector<uint8_t>& buffer) {
  if (depth > kMaxTreeDepth || !image.PageInFile(n) || seen[n]) return;
  const CPageReader page = image.Page(n);
  const size_t start = image.PageStart(n);
  const size_t header = image.BtreeHeader(n);
  uint8_t flag = 0;
  size_t cells = 0;
  try {
    flag = page.Byte(header + kPageFlag);
    cells = page.BigEndian(header + kPageCellCount, 2);
  } catch (const CarveRangeError&) {
    return;
  }
  if (!IsBtreeFlag(flag)) return;
  seen[n] = true;
  if (onPage) onPage(n);
  const bool interior = flag == kInteriorIndexPage || flag == kInteriorTablePage;
  const size_t pointers = header + (interior ? kInteriorHeaderSize : kLeafHeaderSize);
  for (size_t i = 0; i < cells; ++i) {
    try {
      const size_t cell = start + page.BigEndian(pointers + 2 * i, 2);
      if (interior) {
        WalkPages(image, static_cast<uint32_t>(page.BigEndian(cell, 4)), depth + 1, seen, onPage,
                  onRow, buffer);
        continue;
      }
      if (flag != kLeafTablePage || !onRow) continue;
      uint64_t payload = 0, rowId = 0;
      const int a = page.Varint(cell, payload);
      const int b = a ? page.Varint(cell + a, rowId) : 0;
      if (!b) continue;
      const size_t local = LocalPayloadSize(image.UsableSize(), payload);
      LiveRow row;
      row.rowId = static_cast<int64_t>(rowId);
      row.page = n;
      if (local == payload) {
        row.payload = page.Bytes(cell + a + b, local);
      } else {
        std::span<const uint8_t> head = page.Bytes(cell + a + b, local);
        buffer.assign(head.begin(), head.end());
        const uint64_t first = page.BigEndian(cell + a + b + local, 4);
        row.complete =
            first <= 0xffffffffu && ReadOverflowChain(image, static_cast<uint32_t>(first),
                                                      payload - local, nullptr, buffer);
        row.payload = buffer;
      }
      (*onRow)(row);
    } catch (const CarveRangeError&) {
      // A cell that leaves the page: the rest of the page may still be good.
    }
  }
  if (interior) {
    try {
      WalkPages(image, static_cast<uint32_t>(page.BigEndian(header + kPageRightChild, 4)),
                depth + 1, seen, onPage, onRow, buffer);
    } catch (const CarveRangeError&) {
    }
  }
}

}  // namespace

bool WalkTableBtree(const CDatabaseImage& image, uint32_t root,
                    const std::function<void(uint32_t)>& onPage,
                    const std::function<void(const LiveRow&)>& onRow) {
  if (!image.PageInFile(root)) return false;
  try {
    const uint8_t flag = image.Page(root).Byte(image.BtreeHeader(root) + kPageFlag);
    if (flag != kInteriorTablePage && flag != kLeafTablePage) return false;
  } catch (const CarveRangeError&) {
    return false;
  }
  std::vector<bool> seen(
      static_cast<size_t>(std::min<uint64_t>(image.PageCount(), image.Bytes().size())) + 1);
  std::vector<uint8_t> buffer;
  WalkPages(image, root, 0, seen, onPage, onRow ? &onRow : nullptr, buffer);
  return true;
}

void WalkBtreePages(const CDatabaseImage& image, uint32_t root,
                    const std::function<void(uint32_t)>& onPage) {
  std::vector<bool> seen(
      static_cast<size_t>(std::min<uint64_t>(image.PageCount(), image.Bytes().size())) + 1);
  std::vector<uint8_t> buffer;
  WalkPages(image, root, 0, seen, onPage, nullptr, buffer);
}

bool ReadRecordHeader(std::span<const uint8_t> payload, std::vector<uint64_t>& types,
                      size_t& bodyStart) {
  types.clear();
  const CPageReader reader(payload, 0, payload.size());
  uint64_t headerLength = 0;
  const int h = reader.Varint(0, headerLength);
  if (!h || headerLength < static_cast<uint64_t>(h) || headerLength > payload.size()) return false;
  size_t at = static_cast<size_t>(h);
  while (at < headerLength) {
    uint64_t type = 0;
    const int length = reader.Varint(at, type);
    if (!length || at + length > headerLength || type == 10 || type == 11) return false;
    types.push_back(type);
    at += length;
  }
  bodyStart = static_cast<size_t>(headerLength);
  return true;
}

}  // namespace tarsen::carve
