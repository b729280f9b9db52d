// Log reading: the frame layout of a write-ahead log, each frame checked as SQLite checks it when
// it replays the log, and the carving of every frame's page image. The layout and the checksum
// follow the SQLite file-format document; which copies of a row are handed over is our choice
// (each frame repeats a whole page, so by default a row is handed over once).
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

#include "carver/CarveProfiles.h"
#include "carver/PageReader.h"
#include "carver/PageWalk.h"
#include "carver/SqliteCarver.h"

namespace tarsen {
namespace {

using carve::CarveProfile;
using carve::CPageWalk;
using carve::CRepeatFilter;
using carve::FindCarveProfile;
using carve::ForEachChildPage;
using carve::kFileHeaderSize;
using carve::kMaxColumns;
using carve::kMaxPageCount;
using carve::kMaxPageSize;
using carve::kMinPageSize;
using carve::PageSizeOverrideBad;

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

// Carves the frames of the log in `file` (see CarveWalBytes). `db`, when not empty, is the
// database image whose versions of the listed pages also name children. `repeats`, when set,
// drops rows seen before.
int CarveLog(std::span<const uint8_t> file, const CarveRequest& request,
             std::span<const uint8_t> db, CRepeatFilter* repeats, const CarveSink& sink) {
  if (request.m_expectedColumns > kMaxColumns) return kCarveBadArguments;
  WalLog log;
  int status = ReadWalLog(file, request, log);
  if (status != kCarveOk) return status;
  const CarveProfile* profile = FindCarveProfile(request.m_profile);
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
  CPageWalk walk(wal, request, *profile, columns, pageSize, kMaxPageCount, filtered);
  uint64_t done = 0;
  for (const WalFrame& frame : log.m_frames) {
    if (request.m_pages.empty() || wanted.count(frame.m_page))
      walk.CarveFrame(frame, static_cast<size_t>(frame.m_imageOffset - request.m_baseOffset));
    if (request.m_progress) request.m_progress(++done, log.m_frames.size());
  }
  return kCarveOk;
}

}  // namespace

namespace carve {

bool CRepeatFilter::FirstTime(const CarvedRow& row) {
  m_key.clear();
  AppendNumber(row.m_rowIdKnown ? 1 : 0);
  AppendNumber(static_cast<uint64_t>(row.m_rowId));
  for (const auto& cell : row.m_cells) {
    m_key += static_cast<char>(cell.m_type);
    AppendNumber(static_cast<uint64_t>(cell.m_number));
    AppendNumber(cell.m_text.size());
    m_key += cell.m_text;
  }
  // The second hash mixes eight bytes a step (FNV-1a's constants over words).
  uint64_t fnv = 14695981039346656037ULL;
  size_t at = 0;
  for (; at + 8 <= m_key.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, m_key.data() + at, 8);
    fnv = (fnv ^ word) * 1099511628211ULL;
  }
  for (; at < m_key.size(); ++at)
    fnv = (fnv ^ static_cast<unsigned char>(m_key[at])) * 1099511628211ULL;
  return m_seen.insert(Digest{std::hash<std::string>()(m_key), fnv}).second;
}

void CRepeatFilter::AppendNumber(uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  m_key.append(bytes, 8);
}

}  // namespace carve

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

int CarveBytesWithLog(std::span<const uint8_t> db, std::span<const uint8_t> wal,
                      const CarveRequest& request, const CarveSink& sink) {
  CRepeatFilter repeats;
  CRepeatFilter* filter = request.m_keepRepeatedLogRows || wal.empty() ? nullptr : &repeats;
  CarveSink recorded = [&](const CarvedRow& row) {
    if (filter) filter->FirstTime(row);
    sink(row);
  };
  // The filter keys rows by their decoded cells.
  CarveRequest dbRequest = request;
  if (filter) dbRequest.m_rawRows = false;
  int status = CarveBytes(db, dbRequest, recorded);
  if (status != kCarveOk || wal.empty()) return status;
  std::span<const uint8_t> image;
  if (request.m_baseOffset < db.size())
    image = db.subspan(static_cast<size_t>(request.m_baseOffset));
  CarveRequest logRequest = request;
  logRequest.m_baseOffset = 0;
  return CarveLog(wal, logRequest, image, filter, sink);
}

}  // namespace tarsen
