// Arbitrary bytes as a database and its write-ahead log under one carver profile. Byte 0 picks the
// run's shape (page size from the log header or 512, page-list mode so that children are looked
// up in the database and in every frame, the log behind a 3-byte prefix, every repeated row kept,
// default or 3 columns), byte 1 the profile and byte 2 how many of the remaining bytes are the
// database; the rest is the log. Every row must lie inside the bytes it names. At most 8 KiB of the
// database and 16 KiB of the log are carved (every byte is a candidate record start, so a run
// costs in proportion to its length; a few pages and frames hold every state of the walk).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "carver/SqliteCarver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t shape = data[0];
  std::span<const uint8_t> rest(data + 3, size - 3);
  const size_t dbLength = std::min<size_t>(static_cast<size_t>(data[2]) * 64, rest.size());
  constexpr size_t kMaxDbBytes = 8192;
  constexpr size_t kMaxLogBytes = 16384;
  std::span<const uint8_t> db = rest.first(std::min(dbLength, kMaxDbBytes));
  std::span<const uint8_t> wal = rest.subspan(dbLength);
  wal = wal.first(std::min(wal.size(), kMaxLogBytes));

  tarsen::CarveRequest request;
  request.m_profile = data[1] % tarsen::kCarveProfileCount;
  request.m_expectedColumns = (shape & 0x80) ? 3 : 0;
  request.m_keepRepeatedLogRows = (shape & 0x40) != 0;
  if (shape & 1) request.m_pageSize = 512;
  if (shape & 2) request.m_pages = {1, 2, 3, 0xffffffffu};

  tarsen::WalLog log;
  if (tarsen::ReadWalLog(wal, request, log) != tarsen::kCarveOk) std::abort();
  for (const auto& frame : log.m_frames)
    if (frame.m_imageOffset + frame.m_imageLength > wal.size() || frame.m_imageLength == 0)
      std::abort();

  auto check = [&](const tarsen::CarvedRow& row) {
    if (row.m_walFrame == 0) {
      if (row.m_offset >= db.size() || row.m_walState != tarsen::WalFrameState::kNone) std::abort();
    } else if (row.m_offset >= wal.size() || row.m_walFrame > log.m_frames.size() ||
               row.m_walState != log.m_frames[row.m_walFrame - 1].m_state) {
      std::abort();
    }
  };
  tarsen::CarveBytesWithLog(db, wal, request, check);

  // The log alone behind a prefix: the same frames, every offset 3 bytes on.
  if (shape & 4) {
    std::vector<uint8_t> prefixed(3 + wal.size());
    prefixed[1] = 1;
    prefixed[2] = 2;
    std::copy(wal.begin(), wal.end(), prefixed.begin() + 3);
    request.m_baseOffset = 3;
    tarsen::CarveWalBytes(prefixed, request, [&](const tarsen::CarvedRow& row) {
      if (row.m_offset < 3 || row.m_offset >= prefixed.size() || row.m_walFrame == 0 ||
          row.m_walFrame > log.m_frames.size())
        std::abort();
    });
  }
  return 0;
}
