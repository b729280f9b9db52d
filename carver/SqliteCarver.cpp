// The carving engine: walks the pages of a database image, tests candidate record headers against
// a profile and decodes the records that pass. Page and b-tree layout follow the SQLite file-format
// document; the candidate search, the retries and the older-layout exceptions are this carver's own
// heuristics, tuned on the iOS databases the data sources read.
#include "carver/SqliteCarver.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <unordered_set>

#include "carver/CarveProfiles.h"
#include "carver/PageReader.h"

namespace tarsen {
namespace {

using carve::CarveProfile;

// Database file header fields.
constexpr size_t kFileHeaderSize = 100;
constexpr size_t kHeaderPageSize = 16;
constexpr size_t kHeaderChangeCounter = 24;
constexpr size_t kHeaderPageCount = 28;
constexpr size_t kHeaderFreelistTrunk = 32;
constexpr size_t kHeaderVersionValidFor = 92;
constexpr uint32_t kPageSizeField65536 = 1;
constexpr uint32_t kMaxPageCount = 16777215;
constexpr size_t kMinPageSize = 512;
constexpr size_t kMaxPageSize = 65536;
constexpr int kMaxColumns = 32767;  // SQLite's hard column limit

// B-tree page header fields, relative to the header (offset 100 on page 1, else 0).
constexpr size_t kPageFlag = 0;
constexpr size_t kPageFirstFreeblock = 1;
constexpr size_t kPageCellCount = 3;
constexpr size_t kPageContentStart = 5;
constexpr size_t kPageRightChild = 8;
constexpr size_t kLeafHeaderSize = 8;
constexpr size_t kInteriorHeaderSize = 12;
constexpr uint8_t kInteriorIndexPage = 2;
constexpr uint8_t kInteriorTablePage = 5;
constexpr uint8_t kLeafIndexPage = 10;
constexpr uint8_t kLeafTablePage = 13;
constexpr size_t kFreeblockHeaderSize = 4;

// Freelist trunk page fields.
constexpr size_t kTrunkNext = 0;
constexpr size_t kTrunkLeafCount = 4;
constexpr size_t kTrunkLeaves = 8;

// Candidates start past the largest page header and stop short of the page end, where no record
// header of interest fits.
constexpr size_t kFirstCandidate = 14;
constexpr size_t kCandidateTail = 10;
// A serial type longer than this cannot be a column of ours; the walk steps over it.
constexpr int kLongestWalkedVarint = 7;
// Older table versions with one column less.
constexpr int kContactOlderLastColumn = 46;
constexpr int kWxContactOlderLastColumn = 13;
// The call-history column whose 36-byte text tells the second table layout.
constexpr int kCallLayoutColumn = 18;
constexpr int kCallLayoutNextColumn = 19;
// The iOS 17 store (30 columns) dropped ZDEVICE_ID and added columns before ZDATE: its date is
// column 15 and its 36-byte ZUNIQUE_ID column 22, so the 21-column rules would refuse every row.
constexpr int kCallStore30Columns = 30;
uint16_t CallStore30Rule(int column) {
  switch (column) {
    case 1:
      return carve::kClassI8 | carve::kClassI16 | carve::kClassI24 | carve::kClassOne;
    case 15:
      return carve::kClassF64;
    case 22:
      return carve::kClassNull | carve::kClassText36;
    default:
      return carve::kClassAny;
  }
}

constexpr uint64_t kBlobFileSize = 1048576;
constexpr const char* kBlobFileText = "blob File";

// Big-endian header field readable from `db`, or 0.
uint64_t HeaderField(std::span<const uint8_t> db, size_t offset, size_t width) {
  CPageReader header(db, 0, kFileHeaderSize);
  return header.Contains(offset, width) ? header.BigEndian(offset, width) : 0;
}

bool IsText(uint64_t type) { return type >= 13 && (type & 1); }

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
  for (size_t i = 0; i < cells; ++i) {
    try {
      size_t pointer = page.BigEndian(header + kInteriorHeaderSize + 2 * i, 2);
      each(page.BigEndian(pageStart + pointer, 4));
    } catch (const CarveRangeError&) {
    }
  }
  try {
    each(page.BigEndian(header + kPageRightChild, 4));
  } catch (const CarveRangeError&) {
  }
}

// Carves the pages of one database image under one profile.
class CCarveRun {
 public:
  CCarveRun(std::span<const uint8_t> db, const CarveRequest& request, const CarveProfile& profile,
            int columns, size_t pageSize, uint64_t pageCount, const CarveSink& sink)
      : m_db(db),
        m_request(request),
        m_profile(profile),
        m_profileNumber(request.m_profile),
        m_columns(columns),
        m_pageSize(pageSize),
        m_pageCount(pageCount),
        m_sink(sink),
        m_types(static_cast<size_t>(columns) + 1) {
    if (profile.hasFirstTypes) {
      int count = 0;
      for (int v = 0; v < 256; ++v)
        if (profile.firstType[v]) {
          m_singleFirstType = static_cast<uint8_t>(v);
          ++count;
        }
      m_hasSingleFirstType = count == 1;
    }
  }

  void Run() {
    if (m_request.m_debug)
      std::fprintf(m_request.m_debug, "%s:%d:DEBUG: Commence decoding data\n", "SqliteCarver.cpp",
                   __LINE__);
    m_knowsFreelist = true;
    if (m_request.m_pages.empty()) {
      uint64_t total = (m_db.size() + m_pageSize - 1) / m_pageSize;
      for (uint64_t n = 1; n <= total; ++n) {
        CarvePage(static_cast<uint32_t>(n));
        if (m_request.m_progress) m_request.m_progress(n, total);
      }
      return;
    }
    uint64_t done = 0;
    for (uint32_t n : m_request.m_pages) {
      if (PageInFile(n)) {
        CarvePage(n);
        ForEachChildPage(Page(n), PageStart(n), BtreeHeader(n),
                         [this](uint64_t child) { CarveChildPage(child); });
      }
      if (m_request.m_progress) m_request.m_progress(++done, m_request.m_pages.size());
    }
  }

  // Carves the page image of one log frame that starts `imageStart` bytes into the log. Which
  // pages were free when the frame was written is not known, so no row is told to be on one.
  void CarveFrame(const WalFrame& frame, size_t imageStart) {
    m_knowsFreelist = false;
    m_walFrame = frame.m_number;
    m_walState = frame.m_state;
    CarveImage(frame.m_page, imageStart, imageStart + frame.m_imageLength);
  }

 private:
  bool PageInFile(uint64_t n) const {
    return n >= 1 && n <= m_pageCount && (n - 1) * m_pageSize < m_db.size();
  }
  size_t PageStart(uint32_t n) const { return static_cast<size_t>(n - 1) * m_pageSize; }
  size_t BtreeHeader(uint32_t n) const { return PageStart(n) + (n == 1 ? kFileHeaderSize : 0); }
  CPageReader Page(uint32_t n) const {
    return CPageReader(m_db, PageStart(n), PageStart(n) + m_pageSize);
  }

  void CarveChildPage(uint64_t child) {
    if (PageInFile(child)) CarvePage(static_cast<uint32_t>(child));
  }

  // Next position in [from, end) whose byte may begin a header walk, or `end`.
  size_t NextFirstType(const CPageReader& page, size_t from, size_t end) const {
    if (from >= end) return end;
    std::span<const uint8_t> bytes = page.Bytes(from, end - from);
    if (m_hasSingleFirstType) {
      const void* hit = std::memchr(bytes.data(), m_singleFirstType, bytes.size());
      return hit ? from + (static_cast<const uint8_t*>(hit) - bytes.data()) : end;
    }
    for (size_t i = 0; i < bytes.size(); ++i)
      if (m_profile.firstType[bytes[i]]) return from + i;
    return end;
  }

  void CarvePage(uint32_t n) { CarveImage(n, PageStart(n), PageStart(n) + m_pageSize); }

  // The page image of page `n` at [imageBegin, imageEnd) of the bytes; page 1 holds the file header
  // first.
  void CarveImage(uint32_t n, size_t imageBegin, size_t imageEnd) {
    const CPageReader page(m_db, imageBegin, imageEnd);
    m_imageBegin = page.Begin();
    m_imageEnd = page.End();
    m_pageNumber = n;
    m_pageInfoReady = false;
    m_callLayout2 = false;
    const size_t start = page.Begin();
    const size_t end = page.End();
    size_t q = start + kFirstCandidate;
    size_t walkFailedUpTo = 0;  // first-type positions up to here were walked and refused
    bool anyWalkFailed = false;
    size_t nextFirst = start;  // cached next first-type position at or after q
    while (q + kCandidateTail < end) {
      try {
        if (page.Byte(q) == 0) {
          ++q;
          continue;
        }
        size_t next = 0;
        bool retryAllowed = true;
        bool found = false;
        if (!m_profile.hasFirstTypes) {
          // Two column types that cannot belong to the table rule the position out cheaply.
          uint64_t a = 0, b = 0;
          int la = page.Varint(q + 2, a);
          int lb = la ? page.Varint(q + 2 + la, b) : 0;
          bool unlikely = !la || !lb || (a >= 1 && a <= 12 && a % 2 == 0) ||
                          (b >= 1 && b <= 12 && b % 2 == 0) || (a == 0 && b == 0);
          if (unlikely)
            retryAllowed = false;
          else
            found = TryWalk(page, q + 2, 0, next);
        } else {
          if (nextFirst < q) nextFirst = NextFirstType(page, q, end);
          if (nextFirst >= q + m_profile.window) {
            // No first-type byte in reach: the only candidates before it are retries, which need
            // two zero bytes just before them.
            q = SkipToRetryCandidate(page, q, std::min(nextFirst + 1 - m_profile.window, end));
            if (q + kCandidateTail >= end || page.Byte(q) == 0) continue;
          }
          const size_t windowEnd = std::min(q + m_profile.window, end);
          bool switched = false;
          for (size_t m = nextFirst; m < windowEnd && !found;
               m = NextFirstType(page, m + 1, windowEnd)) {
            size_t walkStart = m;
            if (m_profileNumber == kCarveProfileCalendarItem) {
              // The calendar walk starts at q whatever byte matched, so one walk decides.
              found = TryWalk(page, q, 0, next);
              break;
            }
            if (m_profileNumber == kCarveProfileWxContact || m_profileNumber == 19) {
              if (!LookBackForText(page, m, walkStart)) {
                retryAllowed = false;
                break;
              }
            } else if (m_profileNumber == kCarveProfileSafariHistoryItem) {
              if (!TwoVarintsBefore(page, m, walkStart)) {
                retryAllowed = false;
                break;
              }
            } else if (m_profileNumber == kCarveProfileQqC2cMessage) {
              if (m < start + 1 || static_cast<int8_t>(page.Byte(m - 1)) < 13) continue;
            }
            if (anyWalkFailed && m <= walkFailedUpTo) continue;
            bool layoutBefore = m_callLayout2;
            found = TryWalk(page, walkStart, 0, next);
            if (m_callLayout2 != layoutBefore) switched = true;
            if (!found) {
              walkFailedUpTo = m;
              anyWalkFailed = true;
            }
          }
          // Walks refused under the first call-history layout may pass under the second.
          if (switched) anyWalkFailed = false;
        }
        if (!found && retryAllowed && q >= start + 3 && page.Byte(q - 3) == 0 &&
            page.Byte(q - 2) == 0) {
          found = TryWalk(page, q, 1, next);
          if (!found && RetriesDiffer()) found = TryWalk(page, q, 2, next);
        }
        q = found ? std::max(next, q + 1) : q + 1;
      } catch (const CarveRangeError&) {
        // Every length was checked against the page before reading; a throw means a candidate
        // that cannot be a record, never a reason to give up the page.
        ++q;
      }
    }
    if (m_request.m_debug)
      std::fprintf(m_request.m_debug, "%s:%d:DEBUG: Finished searching for rows in DB page %u\n",
                   "SqliteCarver.cpp", __LINE__, n);
  }

  // The first position in [q, limit) that is non-zero and follows two zero bytes at distance 2
  // and 3, or `limit`. Positions in between cannot start a record: no first-type byte is in reach.
  size_t SkipToRetryCandidate(const CPageReader& page, size_t q, size_t limit) const {
    while (q < limit) {
      size_t zero = page.Find(q - 2, limit - 2, 0);
      size_t candidate = zero + 2;
      if (candidate >= limit) return limit;
      if (page.Byte(zero - 1) == 0 && page.Byte(candidate) != 0) return candidate;
      q = candidate + 1;
    }
    return q;
  }

  // Only walks that begin at column 0 differ between the first and second retry.
  bool RetriesDiffer() const { return m_profile.startColumn == 0; }

  // WeChat contacts and profile 19: the walk begins at a text type that starts 1 to 4 bytes before
  // the matched byte.
  bool LookBackForText(const CPageReader& page, size_t m, size_t& walkStart) const {
    for (size_t back = 1; back <= 4; ++back) {
      if (m < page.Begin() + back) break;
      uint64_t v = 0;
      if (page.Varint(m - back, v) && IsText(v)) {
        walkStart = m - back;
        return true;
      }
    }
    return false;
  }

  // Safari history items: the two varints ending right before the matched byte are columns 1, 2.
  bool TwoVarintsBefore(const CPageReader& page, size_t m, size_t& walkStart) const {
    uint64_t v = 0;
    bool found = false;
    size_t second = page.VarintEndingAt(m, v, found);
    if (!found) return false;
    size_t first = page.VarintEndingAt(second, v, found);
    if (!found) return false;
    walkStart = first;
    return true;
  }

  // One header walk. `retry` 0 is the ordinary walk at `pos`; 1 and 2 are the walks after an
  // overwritten freeblock header (no row id, column 0 taken as NULL and 1 or 2 bytes skipped when
  // the walk would begin at column 0). On success emits the row and sets `next`.
  bool TryWalk(const CPageReader& page, size_t pos, int retry, size_t& next) {
    int column = m_profile.startColumn;
    const size_t walkStart = pos;
    if (retry && (m_profileNumber == kCarveProfileWxContact || m_profileNumber == 19)) {
      if (!LookBackForText(page, pos, pos)) return false;
    }
    size_t offsetReported = pos;
    uint64_t prefixTextLength = 0;
    if (column >= 1) m_types[0] = 0;
    if (m_profileNumber == kCarveProfileQqC2cMessage) {
      if (pos < page.Begin() + 1) return false;
      int8_t t = static_cast<int8_t>(page.Byte(pos - 1));
      if (t < 13) return false;
      prefixTextLength = static_cast<uint64_t>(t - 13) / 2;
      m_types[1] = 13 + 2 * prefixTextLength;
    }
    if (retry && column == 0) {
      m_types[0] = 0;
      pos += static_cast<size_t>(retry);
      column = 1;
    }
    if (m_columns <= column) return false;

    const int steps = m_columns - column;
    int k = column;
    size_t bodyStart = 0;
    bool ended = false;
    for (int s = 0; s < steps; ++s) {
      uint64_t v = 0;
      const int length = page.Varint(pos, v);
      if (!length) return false;
      const size_t at = pos;
      pos += length;
      if (length > kLongestWalkedVarint) continue;
      // Only the 47-column table had an older version one column shorter; in the wider tables of
      // later phones column 46 is an ordinary text column.
      if (m_profileNumber == kCarveProfileContact && m_columns == kContactOlderLastColumn + 1 &&
          k == kContactOlderLastColumn && v != 0) {
        m_types[k++] = 0;
        bodyStart = at;
        ended = true;
        break;
      }
      if (m_profileNumber == kCarveProfileWxContact && k == kWxContactOlderLastColumn && v != 0 &&
          v != 8) {
        bodyStart = at;
        ended = true;
        break;
      }
      const uint16_t cls = carve::ClassOfSerialType(v);
      if (!cls) return false;
      uint16_t allowed = m_profile.Rule(k);
      if (m_profileNumber == kCarveProfileCallHistory && m_columns == kCallStore30Columns) {
        allowed = CallStore30Rule(k);
      } else if (m_profileNumber == kCarveProfileCallHistory) {
        if (k == kCallLayoutColumn) {
          if (!m_callLayout2 && cls == carve::kClassText36) m_callLayout2 = true;
          allowed = m_callLayout2 ? carve::kClassText36 : carve::kClassAny & ~carve::kClassText36;
        } else if (k == kCallLayoutNextColumn) {
          allowed = m_callLayout2 ? carve::kClassAny : carve::kClassText36;
        }
      }
      if (!(cls & allowed)) return false;
      if (v >= 12 && carve::SerialTypeLength(v) > m_pageSize) return false;
      m_types[k++] = v;
    }
    if (!ended) bodyStart = pos;
    const int cellCount = k;

    uint64_t bodyLength = 0;
    for (int c = 0; c < cellCount; ++c) {
      uint64_t length = carve::SerialTypeLength(m_types[c]);
      bodyLength += length;
    }
    // A record lies inside its page; bytes past it belong to another page (or to overflow pages
    // this carver does not follow).
    if (!page.Contains(bodyStart, bodyLength)) return false;

    CarvedRow& row = m_row;
    row.m_rowId = 0;
    row.m_rowIdKnown = false;
    if (!retry && (m_profileNumber == kCarveProfileWxFullTextUserId ||
                   m_profileNumber == kCarveProfileSafariHistoryItem ||
                   m_profileNumber == kCarveProfileContact)) {
      ReadRowIdBefore(page, walkStart, row);
    }
    size_t cells = 0;
    size_t at = bodyStart;
    for (int c = 0; c < cellCount; ++c) {
      const uint64_t type = m_types[c];
      const size_t length = static_cast<size_t>(carve::SerialTypeLength(type));
      std::span<const uint8_t> bytes = page.Bytes(at, length);
      at += length;
      if (cells == row.m_cells.size()) row.m_cells.emplace_back();
      CarvedCell& cell = row.m_cells[cells];
      if (c == 0 && type == 0) {
        cell.m_type = kCellRowId;
        cell.m_number = -1;
        char digits[24];
        auto result = std::to_chars(digits, digits + sizeof digits, row.m_rowId);
        cell.m_text.assign(digits, result.ptr);
        ++cells;
        continue;
      }
      if (DecodeCarvedCell(type, bytes, m_profileNumber == kCarveProfileContactSearch, cell))
        ++cells;
    }
    row.m_cells.resize(cells);
    row.m_page = m_pageNumber;
    row.m_offset = m_request.m_baseOffset + offsetReported;
    row.m_source = Classify(offsetReported);
    row.m_walFrame = m_walFrame;
    row.m_walState = m_walState;
    m_sink(row);
    // The search goes on right after the header, not after the body: a stale record accepted by
    // chance inside a freeblock can claim a body that covers the next real record's header.
    next = bodyStart;
    return true;
  }

  // The header-length varint ends just before column 0's serial type, and the row id ends just
  // before the header length. A row id longer than three bytes, or one whose bytes a freeblock
  // header has overwritten, stays unknown rather than be reported wrong.
  void ReadRowIdBefore(const CPageReader& page, size_t walkStart, CarvedRow& row) {
    if (walkStart < page.Begin() + 1) return;
    uint64_t headerLength = 0, rowId = 0;
    bool found = false;
    size_t headerStart = page.VarintEndingAt(walkStart - 1, headerLength, found);
    if (!found) return;
    size_t rowIdStart = page.VarintEndingAt(headerStart, rowId, found);
    if (!found) return;
    if (rowIdStart > page.Begin() && (page.Byte(rowIdStart - 1) & 0x80)) return;
    if (OverlapsFreeblockHeader(rowIdStart, headerStart)) return;
    row.m_rowId = static_cast<int64_t>(rowId);
    row.m_rowIdKnown = true;
  }

  bool OverlapsFreeblockHeader(size_t begin, size_t end) {
    EnsurePageInfo();
    for (const auto& block : m_freeblocks)
      if (begin < block.first + kFreeblockHeaderSize && block.first < end) return true;
    return false;
  }

  void EnsurePageInfo() {
    if (!m_pageInfoReady) {
      LoadPageInfo();
      m_pageInfoReady = true;
    }
  }

  // Where `offset` of the current page lies. Worked out once per page, on the first row.
  CarveSource Classify(size_t offset) {
    EnsurePageInfo();
    if (m_pageIsFreelist) return CarveSource::kFreelistPage;
    if (!m_pageIsBtree) return CarveSource::kOtherPage;
    for (const auto& block : m_freeblocks)
      if (offset >= block.first && offset < block.second) return CarveSource::kFreeblock;
    if (offset < m_cellPointersEnd) return CarveSource::kOtherPage;
    if (offset < m_contentStart) return CarveSource::kUnallocated;
    return CarveSource::kCell;
  }

  void LoadPageInfo() {
    m_pageIsFreelist = IsFreelistPage(m_pageNumber);
    m_pageIsBtree = false;
    m_freeblocks.clear();
    if (m_pageIsFreelist) return;
    const CPageReader page(m_db, m_imageBegin, m_imageEnd);
    const size_t start = m_imageBegin;
    const size_t header = start + (m_pageNumber == 1 ? kFileHeaderSize : 0);
    try {
      uint8_t flag = page.Byte(header + kPageFlag);
      if (flag != kInteriorIndexPage && flag != kInteriorTablePage && flag != kLeafIndexPage &&
          flag != kLeafTablePage)
        return;
      size_t headerSize = (flag == kLeafIndexPage || flag == kLeafTablePage) ? kLeafHeaderSize
                                                                             : kInteriorHeaderSize;
      size_t cells = page.BigEndian(header + kPageCellCount, 2);
      size_t content = page.BigEndian(header + kPageContentStart, 2);
      if (content == 0) content = 65536;
      m_cellPointersEnd = header + headerSize + 2 * cells;
      m_contentStart = start + content;
      if (m_cellPointersEnd > start + m_pageSize || m_contentStart < m_cellPointersEnd) return;
      m_pageIsBtree = true;
      // Freeblocks are kept in ascending order; anything else is a damaged chain and ends it.
      size_t block = page.BigEndian(header + kPageFirstFreeblock, 2);
      size_t previous = 0;
      while (block != 0 && block > previous && block + kFreeblockHeaderSize <= m_pageSize) {
        size_t nextBlock = page.BigEndian(start + block, 2);
        size_t size = page.BigEndian(start + block + 2, 2);
        m_freeblocks.emplace_back(start + block, start + block + size);
        previous = block;
        block = nextBlock;
      }
    } catch (const CarveRangeError&) {
      // A page header cut by the file end: keep what was read.
    }
  }

  bool IsFreelistPage(uint32_t n) {
    if (!m_knowsFreelist) return false;
    if (!m_freelistReady) {
      m_freelistReady = true;
      LoadFreelist();
    }
    return n < m_freelist.size() && m_freelist[n];
  }

  void LoadFreelist() {
    uint64_t trunk = HeaderField(m_db, kHeaderFreelistTrunk, 4);
    uint64_t visited = 0;
    const uint64_t maxLeaves = (m_pageSize - kTrunkLeaves) / 4;
    while (PageInFile(trunk) && visited++ < m_pageCount) {
      const uint32_t t = static_cast<uint32_t>(trunk);
      if (m_freelist.size() <= t)
        m_freelist.resize(std::min<uint64_t>(m_pageCount + 1, ~0u), false);
      if (m_freelist[t]) break;  // a loop in the chain
      m_freelist[t] = true;
      const CPageReader page = Page(t);
      const size_t start = PageStart(t);
      try {
        uint64_t leaves = std::min(page.BigEndian(start + kTrunkLeafCount, 4), maxLeaves);
        for (uint64_t i = 0; i < leaves; ++i) {
          uint64_t leaf = page.BigEndian(start + kTrunkLeaves + 4 * i, 4);
          if (leaf >= 1 && leaf < m_freelist.size()) m_freelist[leaf] = true;
        }
        trunk = page.BigEndian(start + kTrunkNext, 4);
      } catch (const CarveRangeError&) {
        break;
      }
    }
  }

  std::span<const uint8_t> m_db;
  const CarveRequest& m_request;
  const CarveProfile& m_profile;
  const int m_profileNumber;
  const int m_columns;
  const size_t m_pageSize;
  const uint64_t m_pageCount;
  const CarveSink& m_sink;
  bool m_hasSingleFirstType = false;
  uint8_t m_singleFirstType = 0;

  std::vector<uint64_t> m_types;  // serial type per column of the walk under way
  CarvedRow m_row;                // reused for every row handed to the sink
  uint32_t m_pageNumber = 0;
  size_t m_imageBegin = 0;  // the page image under way, as offsets into m_db
  size_t m_imageEnd = 0;
  uint32_t m_walFrame = 0;
  WalFrameState m_walState = WalFrameState::kNone;
  bool m_callLayout2 = false;
  bool m_knowsFreelist = true;

  bool m_pageInfoReady = false;
  bool m_pageIsFreelist = false;
  bool m_pageIsBtree = false;
  size_t m_cellPointersEnd = 0;
  size_t m_contentStart = 0;
  std::vector<std::pair<size_t, size_t>> m_freeblocks;
  bool m_freelistReady = false;
  std::vector<bool> m_freelist;
};

bool ParseDecimal(const std::string& text, long long& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  auto result = std::from_chars(first, last, value);
  return result.ec == std::errc() && result.ptr == last && first != last;
}

// Maps a file read-only for the life of the object.
class CMappedFile {
 public:
  ~CMappedFile() {
    if (m_data) munmap(m_data, m_size);
    if (m_fd >= 0) close(m_fd);
  }

  int Open(const std::filesystem::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
      return errno == ENOENT ? kCarveFileMissing : kCarveOpenFailed;
    if (!S_ISREG(info.st_mode)) return kCarveOpenFailed;
    if (info.st_size == 0) return kCarveFileMissing;
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) return kCarveOpenFailed;
    if (fstat(m_fd, &info) != 0 || info.st_size == 0) return kCarveFileMissing;
    m_size = static_cast<size_t>(info.st_size);
    void* data = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (data == MAP_FAILED) return kCarveNoMemory;
    m_data = data;
    return kCarveOk;
  }

  void Advise(int advice) const { madvise(m_data, m_size, advice); }
  std::span<const uint8_t> Bytes() const { return {static_cast<const uint8_t*>(m_data), m_size}; }

 private:
  int m_fd = -1;
  void* m_data = nullptr;
  size_t m_size = 0;
};

// Write-ahead log layout, from the SQLite file-format document: a 32-byte header, then frames of
// a 24-byte header and one page image each.
constexpr size_t kWalHeaderSize = 32;
constexpr size_t kWalHeaderMagic = 0;
constexpr size_t kWalHeaderVersion = 4;
constexpr size_t kWalHeaderPageSize = 8;
constexpr size_t kWalHeaderCheckpoint = 12;
constexpr size_t kWalHeaderSalt1 = 16;
constexpr size_t kWalHeaderSalt2 = 20;
constexpr size_t kWalHeaderChecksum1 = 24;
constexpr size_t kWalHeaderChecksum2 = 28;
constexpr size_t kWalHeaderChecksummed = 24;
constexpr size_t kWalFrameHeaderSize = 24;
constexpr size_t kWalFramePage = 0;
constexpr size_t kWalFrameCommitSize = 4;
constexpr size_t kWalFrameSalt1 = 8;
constexpr size_t kWalFrameSalt2 = 12;
constexpr size_t kWalFrameChecksum1 = 16;
constexpr size_t kWalFrameChecksum2 = 20;
constexpr size_t kWalFrameChecksummed = 8;
// The magic's low bit names the byte order of the checksummed words.
constexpr uint32_t kWalMagicLittleEndian = 0x377f0682;
constexpr uint32_t kWalMagicBigEndian = 0x377f0683;
constexpr uint32_t kWalFormatVersion = 3007000;

struct WalChecksum {
  uint32_t s0 = 0;
  uint32_t s1 = 0;
};

// SQLite's running log checksum over 32-bit words taken in pairs; `bytes` is a multiple of 8.
void AddToChecksum(std::span<const uint8_t> bytes, bool bigEndian, WalChecksum& sum) {
  auto word = [&](size_t at) {
    uint32_t b0 = bytes[at], b1 = bytes[at + 1], b2 = bytes[at + 2], b3 = bytes[at + 3];
    return bigEndian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3
                     : (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
  };
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    sum.s0 += word(i) + sum.s1;
    sum.s1 += word(i + 4) + sum.s0;
  }
}

bool PageSizeOverrideBad(int pageSize) {
  return pageSize != 0 &&
         (pageSize < static_cast<int>(kMinPageSize) || pageSize > static_cast<int>(kMaxPageSize));
}

// Remembers the rows handed over in one run, so that the copies every later frame of a page
// repeats are not handed over again. Cell values, with the raw number so that reals differing
// past the text's six decimals stay apart, and the row id make the key. Only a 128-bit digest of
// it is kept (two independent 64-bit hashes), so memory grows by a few dozen bytes a row, not
// by the row's size; a false match is as likely as a 128-bit collision.
class CRepeatFilter {
 public:
  // True the first time a row with these cells and this row id is seen.
  bool FirstTime(const CarvedRow& row) {
    m_key.clear();
    AppendNumber(row.m_rowIdKnown ? 1 : 0);
    AppendNumber(static_cast<uint64_t>(row.m_rowId));
    for (const auto& cell : row.m_cells) {
      m_key += static_cast<char>(cell.m_type);
      AppendNumber(static_cast<uint64_t>(cell.m_number));
      AppendNumber(cell.m_text.size());
      m_key += cell.m_text;
    }
    uint64_t fnv = 14695981039346656037ULL;
    for (unsigned char c : m_key) fnv = (fnv ^ c) * 1099511628211ULL;
    return m_seen.insert(Digest{std::hash<std::string>()(m_key), fnv}).second;
  }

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

  void AppendNumber(uint64_t value) {
    for (int i = 0; i < 8; ++i) m_key += static_cast<char>(value >> (8 * i));
  }

  std::string m_key;
  std::unordered_set<Digest, DigestHash> m_seen;
};

// Carves the frames of the log in `file` (see CarveWalBytes). `db`, when not empty, is the
// database image whose versions of the listed pages also name children. `repeats`, when set,
// drops rows seen before.
int CarveLog(std::span<const uint8_t> file, const CarveRequest& request,
             std::span<const uint8_t> db, CRepeatFilter* repeats, const CarveSink& sink) {
  if (request.m_expectedColumns > kMaxColumns) return kCarveBadArguments;
  WalLog log;
  int status = ReadWalLog(file, request, log);
  if (status != kCarveOk) return status;
  const CarveProfile* profile = carve::FindCarveProfile(request.m_profile);
  if (!profile || log.m_frames.empty()) return kCarveOk;
  const int columns =
      request.m_expectedColumns >= 1 ? request.m_expectedColumns : profile->defaultColumns;
  if (columns <= profile->startColumn) return kCarveOk;
  std::span<const uint8_t> wal = file.subspan(static_cast<size_t>(request.m_baseOffset));
  const size_t pageSize = log.m_pageSize;

  // A table's pages move between versions: take the children any version of a listed interior
  // page names, so that rows on a leaf the table has since let go of are still found.
  std::unordered_set<uint32_t> wanted(request.m_pages.begin(), request.m_pages.end());
  auto addChild = [&wanted](uint64_t child) {
    if (child >= 1 && child <= kMaxPageCount) wanted.insert(static_cast<uint32_t>(child));
  };
  for (uint32_t n : request.m_pages) {
    const size_t header = n == 1 ? kFileHeaderSize : 0;
    if (n >= 1 && static_cast<uint64_t>(n - 1) * pageSize < db.size()) {
      const size_t start = static_cast<size_t>(n - 1) * pageSize;
      ForEachChildPage(CPageReader(db, start, start + pageSize), start, start + header, addChild);
    }
    for (const WalFrame& frame : log.m_frames) {
      if (frame.m_page != n) continue;
      const size_t start = static_cast<size_t>(frame.m_imageOffset - request.m_baseOffset);
      ForEachChildPage(CPageReader(wal, start, start + frame.m_imageLength), start, start + header,
                       addChild);
    }
  }

  CarveSink filtered = [&](const CarvedRow& row) {
    if (!repeats || repeats->FirstTime(row)) sink(row);
  };
  CCarveRun run(wal, request, *profile, columns, pageSize, kMaxPageCount, filtered);
  uint64_t done = 0;
  for (const WalFrame& frame : log.m_frames) {
    if (request.m_pages.empty() || wanted.count(frame.m_page))
      run.CarveFrame(frame, static_cast<size_t>(frame.m_imageOffset - request.m_baseOffset));
    if (request.m_progress) request.m_progress(++done, log.m_frames.size());
  }
  return kCarveOk;
}

}  // namespace

int64_t CarvedCell::Int() const {
  switch (m_type) {
    case 5:
    case 6:
      return m_number;
    case 7: {
      double real = Real();
      if (std::isnan(real)) return 0;
      if (real >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
      if (real <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(real);
    }
    default:
      return static_cast<int32_t>(static_cast<uint32_t>(m_number));
  }
}

double CarvedCell::Real() const {
  if (m_type == 7) return std::bit_cast<double>(m_number);
  return static_cast<double>(Int());
}

const char* CarveSourceName(CarveSource source) {
  switch (source) {
    case CarveSource::kCell:
      return "cell";
    case CarveSource::kFreeblock:
      return "freeblock";
    case CarveSource::kUnallocated:
      return "unallocated";
    case CarveSource::kFreelistPage:
      return "freelist";
    case CarveSource::kOtherPage:
      break;
  }
  return "other";
}

const char* WalFrameStateName(WalFrameState state) {
  switch (state) {
    case WalFrameState::kCommitted:
      return "committed";
    case WalFrameState::kUncommitted:
      return "uncommitted";
    case WalFrameState::kInvalid:
      return "invalid";
    case WalFrameState::kNone:
      break;
  }
  return "none";
}

int CarveDefaultColumns(int profile) {
  const CarveProfile* p = carve::FindCarveProfile(profile);
  return p ? p->defaultColumns : 0;
}

bool DecodeCarvedCell(uint64_t serialType, std::span<const uint8_t> bytes, bool dropZeroText,
                      CarvedCell& cell) {
  char digits[512];
  auto setDecimal = [&](int64_t value) {
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    cell.m_text.assign(digits, result.ptr);
  };
  auto bigEndian = [&]() {
    uint64_t value = 0;
    for (uint8_t b : bytes) value = (value << 8) | b;
    return value;
  };
  if (serialType >= 1 && serialType <= 6 && bytes.size() != carve::SerialTypeLength(serialType))
    return false;
  if (serialType == 7 && bytes.size() != 8) return false;
  switch (serialType) {
    case 0:
      cell.m_type = 0;
      cell.m_text.clear();
      cell.m_number = -1;
      return true;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: {
      const unsigned bits = static_cast<unsigned>(bytes.size()) * 8;
      uint64_t raw = bigEndian();
      int64_t value = bits == 64 ? static_cast<int64_t>(raw)
                                 : static_cast<int64_t>(raw << (64 - bits)) >> (64 - bits);
      cell.m_type = static_cast<uint8_t>(serialType);
      cell.m_number = value;
      setDecimal(value);
      return true;
    }
    case 7: {
      uint64_t raw = bigEndian();
      cell.m_type = 7;
      cell.m_number = static_cast<int64_t>(raw);
      int n = std::snprintf(digits, sizeof digits, "%f", std::bit_cast<double>(raw));
      cell.m_text.assign(digits, n > 0 ? std::min<size_t>(n, sizeof digits - 1) : 0);
      return true;
    }
    case 8:
    case 9:
      cell.m_type = static_cast<uint8_t>(serialType);
      cell.m_number = serialType == 8 ? 0 : 1;
      cell.m_text.assign(serialType == 8 ? "0" : "1");
      return true;
    case 10:
    case 11:
      return false;
    default:
      break;
  }
  if (IsText(serialType)) {
    if (dropZeroText && std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) return false;
    cell.m_type = kCellText;
    cell.m_number = -1;
    cell.m_text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  }
  cell.m_type = kCellBlob;
  cell.m_number = -1;
  if (bytes.size() >= kBlobFileSize)
    cell.m_text.assign(kBlobFileText);
  else
    cell.m_text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

int CarveBytes(std::span<const uint8_t> file, const CarveRequest& request, const CarveSink& sink) {
  const CarveProfile* profile = carve::FindCarveProfile(request.m_profile);
  if (request.m_pageSize != 0 && (request.m_pageSize < static_cast<int>(kMinPageSize) ||
                                  request.m_pageSize > static_cast<int>(kMaxPageSize)))
    return kCarveBadArguments;
  if (request.m_expectedColumns > kMaxColumns) return kCarveBadArguments;
  if (!profile || request.m_baseOffset >= file.size()) return kCarveOk;
  std::span<const uint8_t> db = file.subspan(static_cast<size_t>(request.m_baseOffset));

  size_t pageSize = static_cast<size_t>(request.m_pageSize);
  if (pageSize == 0) {
    uint64_t field = HeaderField(db, kHeaderPageSize, 2);
    pageSize = field == kPageSizeField65536 ? kMaxPageSize : static_cast<size_t>(field);
    // Only the sizes SQLite can write; anything else is no database we can page through.
    if (pageSize < kMinPageSize || pageSize > kMaxPageSize || !std::has_single_bit(pageSize))
      return kCarveOk;
  }
  // The header's page count holds only when the version-valid-for field matches the change
  // counter (files written before SQLite 3.7.0 leave it 0); otherwise the file size decides.
  uint64_t pageCount = HeaderField(db, kHeaderPageCount, 4);
  if (pageCount == 0 ||
      HeaderField(db, kHeaderChangeCounter, 4) != HeaderField(db, kHeaderVersionValidFor, 4))
    pageCount = (db.size() + pageSize - 1) / pageSize;
  if (pageCount > kMaxPageCount) return kCarveOk;

  const int columns =
      request.m_expectedColumns >= 1 ? request.m_expectedColumns : profile->defaultColumns;
  // With no column left to test, every position would pass.
  if (columns <= profile->startColumn) return kCarveOk;

  CCarveRun run(db, request, *profile, columns, pageSize, pageCount, sink);
  run.Run();
  return kCarveOk;
}

int CarveFile(const std::filesystem::path& path, const CarveRequest& request,
              const CarveSink& sink) {
  try {
    CMappedFile file;
    int status = file.Open(path);
    if (status != kCarveOk) return status;
    if (request.m_baseOffset >= file.Bytes().size()) return kCarveFileMissing;
    file.Advise(request.m_pages.empty() ? MADV_SEQUENTIAL : MADV_RANDOM);
    return CarveBytes(file.Bytes(), request, sink);
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

int ReadWalLog(std::span<const uint8_t> file, const CarveRequest& request, WalLog& log) {
  log = WalLog();
  if (PageSizeOverrideBad(request.m_pageSize)) return kCarveBadArguments;
  if (request.m_baseOffset >= file.size()) return kCarveOk;
  std::span<const uint8_t> wal = file.subspan(static_cast<size_t>(request.m_baseOffset));
  const CPageReader header(wal, 0, kWalHeaderSize);
  if (!header.Contains(0, kWalHeaderSize)) return kCarveOk;

  const uint32_t magic = static_cast<uint32_t>(header.BigEndian(kWalHeaderMagic, 4));
  const bool bigEndian = magic == kWalMagicBigEndian;
  uint64_t pageSize = header.BigEndian(kWalHeaderPageSize, 4);
  const bool pageSizeGood =
      pageSize >= kMinPageSize && pageSize <= kMaxPageSize && std::has_single_bit(pageSize);
  WalChecksum sum;
  AddToChecksum(header.Bytes(0, kWalHeaderChecksummed), bigEndian, sum);
  log.m_checkpoint = static_cast<uint32_t>(header.BigEndian(kWalHeaderCheckpoint, 4));
  log.m_headerValid = (magic == kWalMagicLittleEndian || magic == kWalMagicBigEndian) &&
                      header.BigEndian(kWalHeaderVersion, 4) == kWalFormatVersion && pageSizeGood &&
                      sum.s0 == header.BigEndian(kWalHeaderChecksum1, 4) &&
                      sum.s1 == header.BigEndian(kWalHeaderChecksum2, 4);
  if (request.m_pageSize != 0)
    pageSize = static_cast<uint64_t>(request.m_pageSize);
  else if (!pageSizeGood)
    return kCarveOk;
  log.m_pageSize = static_cast<uint32_t>(pageSize);
  const uint64_t salt1 = header.BigEndian(kWalHeaderSalt1, 4);
  const uint64_t salt2 = header.BigEndian(kWalHeaderSalt2, 4);

  // SQLite replays frames while each one's salts match the header and its checksum continues the
  // running one, and keeps them up to the last commit frame among them.
  bool chainHolds = log.m_headerValid;
  size_t committed = 0;
  const size_t frameSize = kWalFrameHeaderSize + static_cast<size_t>(pageSize);
  for (size_t at = kWalHeaderSize; wal.size() - at > kWalFrameHeaderSize &&
                                   log.m_frames.size() < std::numeric_limits<uint32_t>::max();
       at += frameSize) {
    const CPageReader frameBytes(wal, at, at + frameSize);
    WalFrame frame;
    frame.m_number = static_cast<uint32_t>(log.m_frames.size() + 1);
    frame.m_page = static_cast<uint32_t>(frameBytes.BigEndian(at + kWalFramePage, 4));
    frame.m_commitSize = static_cast<uint32_t>(frameBytes.BigEndian(at + kWalFrameCommitSize, 4));
    frame.m_imageOffset = request.m_baseOffset + at + kWalFrameHeaderSize;
    frame.m_imageLength = static_cast<uint32_t>(frameBytes.End() - at - kWalFrameHeaderSize);
    chainHolds = chainHolds && frame.m_imageLength == pageSize && frame.m_page != 0 &&
                 frameBytes.BigEndian(at + kWalFrameSalt1, 4) == salt1 &&
                 frameBytes.BigEndian(at + kWalFrameSalt2, 4) == salt2;
    if (chainHolds) {
      WalChecksum next = sum;
      AddToChecksum(frameBytes.Bytes(at, kWalFrameChecksummed), bigEndian, next);
      AddToChecksum(frameBytes.Bytes(at + kWalFrameHeaderSize, frame.m_imageLength), bigEndian,
                    next);
      chainHolds = next.s0 == frameBytes.BigEndian(at + kWalFrameChecksum1, 4) &&
                   next.s1 == frameBytes.BigEndian(at + kWalFrameChecksum2, 4);
      sum = next;
    }
    frame.m_state = chainHolds ? WalFrameState::kUncommitted : WalFrameState::kInvalid;
    log.m_frames.push_back(frame);
    if (chainHolds && frame.m_commitSize != 0) committed = log.m_frames.size();
    if (wal.size() - at <= frameSize) break;
  }
  for (size_t i = 0; i < committed; ++i) log.m_frames[i].m_state = WalFrameState::kCommitted;
  return kCarveOk;
}

int CarveWalBytes(std::span<const uint8_t> file, const CarveRequest& request,
                  const CarveSink& sink) {
  if (request.m_keepRepeatedLogRows) return CarveLog(file, request, {}, nullptr, sink);
  CRepeatFilter repeats;
  return CarveLog(file, request, {}, &repeats, sink);
}

int CarveWalFile(const std::filesystem::path& walPath, const CarveRequest& request,
                 const CarveSink& sink) {
  try {
    CMappedFile file;
    int status = file.Open(walPath);
    if (status != kCarveOk) return status;
    if (request.m_baseOffset >= file.Bytes().size()) return kCarveFileMissing;
    file.Advise(MADV_SEQUENTIAL);
    return CarveWalBytes(file.Bytes(), request, sink);
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

int CarveBytesWithLog(std::span<const uint8_t> db, std::span<const uint8_t> wal,
                      const CarveRequest& request, const CarveSink& sink) {
  CRepeatFilter repeats;
  CRepeatFilter* filter = request.m_keepRepeatedLogRows || wal.empty() ? nullptr : &repeats;
  CarveSink recorded = [&](const CarvedRow& row) {
    if (filter) filter->FirstTime(row);
    sink(row);
  };
  int status = CarveBytes(db, request, recorded);
  if (status != kCarveOk || wal.empty()) return status;
  std::span<const uint8_t> image;
  if (request.m_baseOffset < db.size())
    image = db.subspan(static_cast<size_t>(request.m_baseOffset));
  CarveRequest logRequest = request;
  logRequest.m_baseOffset = 0;
  return CarveLog(wal, logRequest, image, filter, sink);
}

int CarveFileWithLog(const std::filesystem::path& dbPath, const std::filesystem::path& walPath,
                     const CarveRequest& request, const CarveSink& sink) {
  try {
    std::filesystem::path logPath = walPath;
    if (logPath.empty()) {
      logPath = dbPath;
      logPath += "-wal";
    }
    CMappedFile log;
    const int logStatus = log.Open(logPath);
    // A log that is missing or empty holds nothing; one that cannot be read would lose rows.
    if (logStatus != kCarveOk && logStatus != kCarveFileMissing) return logStatus;
    const bool haveLog = logStatus == kCarveOk;

    CMappedFile db;
    int status = db.Open(dbPath);
    if (status == kCarveOk && request.m_baseOffset >= db.Bytes().size()) status = kCarveFileMissing;
    // Until the first checkpoint a database can be all log and no (or an empty) file.
    if (status != kCarveOk && (status != kCarveFileMissing || !haveLog)) return status;
    std::span<const uint8_t> image;
    if (status == kCarveOk) {
      db.Advise(request.m_pages.empty() ? MADV_SEQUENTIAL : MADV_RANDOM);
      image = db.Bytes();
    }
    std::span<const uint8_t> frames;
    if (haveLog) {
      log.Advise(MADV_SEQUENTIAL);
      frames = log.Bytes();
    }
    return CarveBytesWithLog(image, frames, request, sink);
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

int CarveDeletedRowsWithLog(const std::vector<uint32_t>& pages, int profile,
                            const std::filesystem::path& dbPath,
                            const std::filesystem::path& walPath, int expectedColumns,
                            CarvedRows& rows) {
  CarveRequest request;
  request.m_pages = pages;
  request.m_profile = profile;
  request.m_expectedColumns = expectedColumns;
  try {
    return CarveFileWithLog(dbPath, walPath, request,
                            [&rows](const CarvedRow& row) { rows.push_back(row); });
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

int CarveDeletedRows(const std::vector<uint32_t>& pages, int profile,
                     const std::filesystem::path& dbPath, int expectedColumns, CarvedRows& rows) {
  CarveRequest request;
  request.m_pages = pages;
  request.m_profile = profile;
  request.m_expectedColumns = expectedColumns;
  try {
    return CarveFile(dbPath, request, [&rows](const CarvedRow& row) { rows.push_back(row); });
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

int ParseCarveOptions(const std::vector<std::string>& options, CarveRequest& request,
                      std::filesystem::path& path) {
  // Options kept for compatibility with callers that pass them; they change nothing.
  static const char* const kNumberOptions[] = {
      "--blob-size-limit=", "--page-start=",    "--page-end=",    "--freespace-minimum=",
      "--cellcount-min=",   "--cellcount-max=", "--rowsize-min=", "--rowsize-max="};
  static const char* const kFlagOptions[] = {"-v", "--no-blobs", "--fine-search", "--freespace",
                                             "--removed-only"};
  bool havePath = false;
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string& option = options[i];
    if (option == "-i") {
      if (i + 1 >= options.size() || options[i + 1].empty()) return kCarveBadArguments;
      path = options[++i];
      havePath = true;
      continue;
    }
    if (option == "-d") {
      request.m_debug = stderr;
      continue;
    }
    if (std::find_if(std::begin(kFlagOptions), std::end(kFlagOptions),
                     [&](const char* flag) { return option == flag; }) != std::end(kFlagOptions))
      continue;
    long long number = 0;
    if (option.rfind("--page-size=", 0) == 0) {
      if (!ParseDecimal(option.substr(12), number)) return kCarveBadArguments;
      if (number > 0) {
        if (number < static_cast<long long>(kMinPageSize) ||
            number > static_cast<long long>(kMaxPageSize))
          return kCarveBadArguments;
        request.m_pageSize = static_cast<int>(number);
      }
      continue;
    }
    bool known = false;
    for (const char* prefix : kNumberOptions) {
      size_t length = std::strlen(prefix);
      if (option.compare(0, length, prefix) == 0) {
        if (!ParseDecimal(option.substr(length), number)) return kCarveBadArguments;
        known = true;
        break;
      }
    }
    if (!known) return kCarveBadArguments;  // also -h, -V, --help, --version
  }
  return havePath ? kCarveOk : kCarveBadArguments;
}

int CarveDeletedRowsWithOptions(const std::vector<uint32_t>& pages, int profile,
                                const std::vector<std::string>& options, int expectedColumns,
                                CarvedRows& rows) {
  CarveRequest request;
  std::filesystem::path path;
  int status = ParseCarveOptions(options, request, path);
  if (status != kCarveOk) return status;
  request.m_pages = pages;
  request.m_profile = profile;
  request.m_expectedColumns = expectedColumns;
  try {
    return CarveFile(path, request, [&rows](const CarvedRow& row) { rows.push_back(row); });
  } catch (const std::bad_alloc&) {
    return kCarveNoMemory;
  }
}

}  // namespace tarsen
