// Arbitrary bytes as a database file under one carver profile. Byte 0 picks the run's shape: the
// header's page size, or 512-byte pages in page-list mode (so that interior-page children are
// followed), or the database behind a 3-byte prefix; and the profile's default column count or 3.
// Bit 0x40 of byte 0 hands whole records over raw and writes them as `tarsen carve` does. Byte 1
// picks the profile, so that one run costs one walk rather than one per profile; the rest is the
// file. Records longer than the usable page size go through the overflow walk. Every reported
// row must lie inside the file, and only a partial row may hold cut cells. Only the first 8 KiB of
// the file are carved: every byte is a candidate record start, so a run costs in proportion to
// its length, and sixteen 512-byte pages already hold every kind of page the walk tells apart.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "carver/CarveOutput.h"
#include "carver/SqliteCarver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t shape = data[0];
  constexpr size_t kMaxCarvedBytes = 8192;
  std::span<const uint8_t> file(data + 2, std::min<size_t>(size - 2, kMaxCarvedBytes));
  tarsen::CarveRequest request;
  request.m_profile = data[1] % tarsen::kCarveProfileCount;
  request.m_expectedColumns = (shape & 0x80) ? 3 : 0;
  request.m_rawRows = (shape & 0x40) != 0;
  static FILE* const sinkFile = std::fopen("/dev/null", "w");
  static tarsen::CCarveJsonWriter writer(sinkFile);
  switch (shape % 3) {
    case 1:
      request.m_pageSize = 512;
      request.m_pages = {1, 2, 3, 0xffffffffu};
      break;
    case 2:
      request.m_baseOffset = 3;
      break;
    default:
      break;
  }
  tarsen::CarveBytes(file, request, [&](const tarsen::CarvedRow& row) {
    if (row.m_offset >= file.size() || row.m_page == 0) std::abort();
    if (row.m_raw) {
      writer.Write(row);
      return;
    }
    for (const auto& cell : row.m_cells)
      if (cell.m_cut && !row.m_partial) std::abort();
  });
  return 0;
}
