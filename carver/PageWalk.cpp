// The page walk: tests every byte position of a page as the start of a record header whose serial
// types fit a profile, and decodes the records that pass. Page and b-tree layout follow the SQLite
// file-format document; the candidate search, the retries and the habits of single tables (kept
// as fields of the profile table) are this carver's own heuristics, tuned on the iOS databases the
// data sources read.
#include "carver/PageWalk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "carver/BtreeReader.h"
#include "carver/CarveProfiles.h"
#include "carver/PageReader.h"
#include "carver/SqliteCarver.h"

namespace tarsen {
namespace {

bool IsText(uint64_t type) { return type >= 13 && (type & 1); }

}  // namespace

namespace carve {
namespace {

// Candidates start past the largest page header and stop short of the page end, where no record
// header of interest fits.
constexpr size_t kFirstCandidate = 14;
constexpr size_t kCandidateTail = 10;
// A serial type longer than this cannot be a column of ours; the walk steps over it.
constexpr int kLongestWalkedVarint = 7;
// A payload up to the usable size less this stays on its page (table leaf cells).
constexpr size_t kMaxLocalReserve = 35;
constexpr size_t kOverflowPointerSize = 4;
// How many leading walked columns the quick test checks byte by byte before a full walk, and
// how many the candidate search of profiles without first types checks.
constexpr int kQuickColumns = 16;
constexpr int kLooseColumns = 32;
// What the byte test says of one byte.
constexpr uint8_t kQuickPassed = 0;
constexpr uint8_t kQuickRefused = 1;
constexpr uint8_t kQuickDecideByWalk = 2;
// Which one-byte serial types the distinct column rules of the loose candidate search refuse:
// bit r of an entry is set where rule r refuses the type. A byte from 0x80 begins a longer varint,
// which the walk decides, and is refused by none.
struct LooseTables {
  std::array<uint8_t, 256> refused{};  // by byte
  // The same as nibble tables: types 0 .. 15 by their value, and types from 16 (a text when odd,
  // a blob when even) by their low nibble, but 85, a 36-byte text.
  alignas(16) std::array<uint8_t, 16> low{};
  alignas(16) std::array<uint8_t, 16> parity{};
  uint8_t text36 = 0;
};

// Classifies the page of `n` bytes at `bytes` into 64-bit words, bit j of word w for byte
// 64 w + j: masks[w] where the walk decides the byte, masks[words + w] where it is zero, and
// masks[(3 + r) * words + w] where rule r refuses it (words 2 * words .. 3 * words are left
// alone). Bytes past the page are in no mask.
using LoosePageClassifier = void (*)(const uint8_t* bytes, size_t n, const LooseTables& tables,
                                     size_t rules, uint64_t* masks, size_t words);

#if defined(__SSE2__)
inline uint64_t MaskBits(__m128i mask, int chunk) {
  return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(mask))) << (16 * chunk);
}

// Bit r of each byte of `refused` moved to rule r's mask. A 16-bit shift by 7 - r moves each
// byte's bit r to its top bit, where no neighbour's bit lands.
inline void SpreadRules(__m128i refused, int chunk, size_t rules, size_t w, size_t words,
                        uint64_t* masks) {
  for (size_t r = 0; r < rules; ++r)
    masks[(3 + r) * words + w] |= MaskBits(_mm_slli_epi16(refused, static_cast<int>(7 - r)), chunk);
}

// The 64-byte block w of the page of `n` bytes at `bytes`: in place, or copied zero-padded into
// `padded` when the page ends inside it.
inline const uint8_t* LooseBlock(const uint8_t* bytes, size_t n, size_t w, uint8_t* padded) {
  if (n - w * 64 >= 64) return bytes + w * 64;
  std::memset(padded, 0, 64);
  std::memcpy(padded, bytes + w * 64, n - w * 64);
  return padded;
}

// Clears what the masks hold past the page end.
inline void ClearPastPage(size_t n, size_t rules, uint64_t* masks, size_t words) {
  const size_t w = n / 64;
  if (n % 64 == 0) return;
  const uint64_t valid = (uint64_t{1} << (n % 64)) - 1;
  masks[w] &= valid;
  masks[words + w] &= valid;
  for (size_t r = 0; r < rules; ++r) masks[(3 + r) * words + w] &= valid;
}

void ClassifyLoosePageSse2(const uint8_t* bytes, size_t n, const LooseTables& tables, size_t rules,
                           uint64_t* masks, size_t words) {
  for (size_t w = 0; w * 64 < n; ++w) {
    alignas(16) uint8_t padded[64];
    const uint8_t* block = LooseBlock(bytes, n, w, padded);
    for (int c = 0; c < 4; ++c) {
      const uint8_t* p = block + 16 * c;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      masks[w] |= MaskBits(v, c);
      masks[words + w] |= MaskBits(_mm_cmpeq_epi8(v, _mm_setzero_si128()), c);
      // The table is looked up in registers: bytes stored one by one and loaded as a vector
      // would stall on store forwarding.
      uint64_t low, high;
      std::memcpy(&low, p, 8);
      std::memcpy(&high, p + 8, 8);
      uint64_t lowRefused = 0, highRefused = 0;
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) {
        lowRefused |= uint64_t{tables.refused[(low >> (8 * j)) & 0xff]} << (8 * j);
        highRefused |= uint64_t{tables.refused[(high >> (8 * j)) & 0xff]} << (8 * j);
      }
      SpreadRules(
          _mm_set_epi64x(static_cast<long long>(highRefused), static_cast<long long>(lowRefused)),
          c, rules, w, words, masks);
    }
  }
  ClearPastPage(n, rules, masks, words);
}

// With SSSE3 the tables are looked up sixteen bytes at a time.
__attribute__((target("ssse3"))) void ClassifyLoosePageSsse3(const uint8_t* bytes, size_t n,
                                                             const LooseTables& tables,
                                                             size_t rules, uint64_t* masks,
                                                             size_t words) {
  const __m128i lowTable = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.low.data()));
  const __m128i parityTable =
      _mm_load_si128(reinterpret_cast<const __m128i*>(tables.parity.data()));
  const __m128i text36 = _mm_set1_epi8(static_cast<char>(tables.text36));
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i type85 = _mm_set1_epi8(85);
  const __m128i none = _mm_setzero_si128();
  for (size_t w = 0; w * 64 < n; ++w) {
    alignas(16) uint8_t padded[64];
    const uint8_t* block = LooseBlock(bytes, n, w, padded);
    for (int c = 0; c < 4; ++c) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * c));
      masks[w] |= MaskBits(v, c);
      masks[words + w] |= MaskBits(_mm_cmpeq_epi8(v, none), c);
      const __m128i lowNibble = _mm_and_si128(v, nibble);
      const __m128i below16 = _mm_cmpeq_epi8(_mm_andnot_si128(nibble, v), none);
      __m128i refused =
          _mm_or_si128(_mm_and_si128(below16, _mm_shuffle_epi8(lowTable, lowNibble)),
                       _mm_andnot_si128(below16, _mm_shuffle_epi8(parityTable, lowNibble)));
      const __m128i is85 = _mm_cmpeq_epi8(v, type85);
      refused = _mm_or_si128(_mm_andnot_si128(is85, refused), _mm_and_si128(is85, text36));
      // Bytes from 0x80 are negative: the walk decides them.
      refused = _mm_andnot_si128(_mm_cmpgt_epi8(none, v), refused);
      SpreadRules(refused, c, rules, w, words, masks);
    }
  }
  ClearPastPage(n, rules, masks, words);
}

LoosePageClassifier ChooseLooseClassifier() {
  return __builtin_cpu_supports("ssse3") ? ClassifyLoosePageSsse3 : ClassifyLoosePageSse2;
}
#else
void ClassifyLoosePagePlain(const uint8_t* bytes, size_t n, const LooseTables& tables, size_t rules,
                            uint64_t* masks, size_t words) {
  for (size_t i = 0; i < n; ++i) {
    const size_t w = i / 64;
    const uint64_t bit = uint64_t{1} << (i % 64);
    const uint8_t b = bytes[i];
    if (b >= 0x80) masks[w] |= bit;
    if (b == 0) masks[words + w] |= bit;
    for (size_t r = 0; r < rules; ++r)
      if ((tables.refused[b] >> r) & 1) masks[(3 + r) * words + w] |= bit;
  }
}

LoosePageClassifier ChooseLooseClassifier() { return ClassifyLoosePagePlain; }
#endif

// For 64 positions: whether one of the offsets d below 32 holds a byte refused by the rule of its
// column, where no byte the walk decides comes before it. pairs[r] holds rule r's refused bytes
// over two words (the positions' and the next), `decide` likewise the bytes the walk decides;
// ruleOf[d] is the rule of offset d. Unrolled, every shift is by an immediate; every eight
// offsets the search stops once each position has failed or reached a decided byte.
inline uint64_t LooseFail(const std::array<unsigned __int128, 9>& pairs, unsigned __int128 decide,
                          const std::array<uint8_t, 32>& ruleOf) {
  uint64_t fail = 0;
  if (decide == 0) {
#pragma GCC unroll 32
    for (int d = 0; d < 32; ++d) {
      fail |= static_cast<uint64_t>(pairs[ruleOf[d]] >> d);
      if (d % 8 == 7 && fail == ~uint64_t{0}) break;
    }
    return fail;
  }
  uint64_t decided = 0;
#pragma GCC unroll 32
  for (int d = 0; d < 32; ++d) {
    fail |= static_cast<uint64_t>(pairs[ruleOf[d]] >> d) & ~decided;
    decided |= static_cast<uint64_t>(decide >> d);
    if (d % 8 == 7 && (fail | decided) == ~uint64_t{0}) break;
  }
  return fail;
}

// Free-list membership of a page.
constexpr uint8_t kNotFree = 0;
constexpr uint8_t kFreelistLeaf = 1;
constexpr uint8_t kFreelistTrunk = 2;

}  // namespace

class CPageWalk::CImpl {
 public:
  CImpl(std::span<const uint8_t> db, const CarveRequest& request, const CarveProfile& profile,
        int columns, size_t pageSize, uint64_t pageCount, const CarveSink& sink)
      : m_db(db),
        m_request(request),
        m_profile(profile),
        m_columns(columns),
        m_pageSize(pageSize),
        m_pageCount(pageCount),
        m_sink(sink),
        m_types(static_cast<size_t>(columns) + 1),
        m_image(db, pageSize, pageCount) {
    // Only a database image has the header that tells the reserved bytes; log frames use none.
    m_usable = IsDatabaseImage(db) ? m_image.UsableSize() : pageSize;
    m_maxValueLength = std::max<uint64_t>(db.size(), pageSize);
    if (profile.hasFirstTypes) {
      int count = 0;
      for (int v = 0; v < 256; ++v)
        if (profile.firstType[v]) {
          m_singleFirstType = static_cast<uint8_t>(v);
          ++count;
        }
      m_hasSingleFirstType = count == 1;
    }
    const carve::ShorterLayout& shorter = profile.shorter;
    if (shorter.onlyWithColumns == 0 || shorter.onlyWithColumns == columns)
      m_shorterColumn = shorter.column;
    BuildQuickTest();
  }

  void SetPageFilter(const std::vector<bool>* pages) { m_pageFilter = pages; }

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

  void CarvePage(uint32_t n) {
    if (m_pageFilter && (n >= m_pageFilter->size() || !(*m_pageFilter)[n])) return;
    CarveImage(n, PageStart(n), PageStart(n) + m_pageSize);
  }

  // The page image of page `n` at [imageBegin, imageEnd) of the bytes; page 1 holds the file header
  // first.
  void CarveImage(uint32_t n, size_t imageBegin, size_t imageEnd) {
    const CPageReader page(m_db, imageBegin, imageEnd);
    m_imageBegin = page.Begin();
    m_imageEnd = page.End();
    m_pageNumber = n;
    m_pageInfoReady = false;
    m_headEndsReady = false;
    m_pageLayoutState = false;
    if (m_profile.checksHeaderLength) {
      CarveBySchema(page);
      if (m_request.m_debug)
        std::fprintf(m_request.m_debug, "%s:%d:DEBUG: Finished searching for rows in DB page %u\n",
                     "SqliteCarver.cpp", __LINE__, n);
      return;
    }
    const size_t start = page.Begin();
    const size_t end = page.End();
    m_found.clear();
    m_foundCellStarts.clear();
    m_looseFlagsBegin = SIZE_MAX;
    if (m_profile.findsOverwrittenHeads) FindOverwrittenHeads(page);
    size_t q = start + kFirstCandidate;
    size_t walkFailedUpTo = 0;  // first-type positions up to here were walked and refused
    bool anyWalkFailed = false;
    size_t nextFirst = start;  // cached next first-type position at or after q
    while (q + kCandidateTail < end) {
      if (!m_profile.hasFirstTypes) {
        q = NextLooseCandidate(q, end);
        if (q + kCandidateTail >= end) break;
      }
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
          auto unlikely = [&] {
            uint64_t a = 0, b = 0;
            int la = page.Varint(q + 2, a);
            int lb = la ? page.Varint(q + 2 + la, b) : 0;
            return !la || !lb || (a >= 1 && a <= 12 && a % 2 == 0) ||
                   (b >= 1 && b <= 12 && b % 2 == 0) || (a == 0 && b == 0);
          };
          // The byte test fails where the walk would; whether a retry may follow is then
          // worked out only where one could (after two zero bytes).
          if (!LoosePassesQuickTest(page, q + 2)) {
            retryAllowed =
                q >= start + 3 && page.Byte(q - 3) == 0 && page.Byte(q - 2) == 0 && !unlikely();
          } else if (unlikely()) {
            retryAllowed = false;
          } else {
            found = TryWalk(page, q + 2, 0, next);
          }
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
            if (m_profile.walkStart == carve::WalkStart::kAtCandidate) {
              found = TryWalk(page, q, 0, next);
              break;
            }
            if (!WalkStartFor(page, m, walkStart)) {
              retryAllowed = false;
              break;
            }
            if (m_profile.textTypeBeforeMatch &&
                (m < start + 1 || static_cast<int8_t>(page.Byte(m - 1)) < 13))
              continue;
            if (anyWalkFailed && m <= walkFailedUpTo) continue;
            bool layoutBefore = m_pageLayoutState;
            found = TryWalk(page, walkStart, 0, next);
            if (m_pageLayoutState != layoutBefore) switched = true;
            if (!found) {
              walkFailedUpTo = m;
              anyWalkFailed = true;
            }
          }
          // Walks refused under the page's first layout may pass under the one it switched to.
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

  // Profiles without first types try every position, and most fail on the serial type the walk
  // reads first, two bytes on. The first position at or after `q` (and before `end`, which
  // leaves room for the tail) where the walk or a retry after an overwritten freeblock header
  // (two zero bytes three and two bytes back) could begin; the caller still tests it in full.
  size_t NextLooseCandidate(size_t q, size_t end) {
    if (!m_quickTest || m_profile.startColumn >= m_quickLast) return q;
    if (m_looseFlagsBegin != m_imageBegin) BuildLooseFlags(m_imageBegin, end);
    const size_t limit = end > kCandidateTail ? end - kCandidateTail : 0;
    if (q >= limit) return q;
    const size_t last = limit - m_imageBegin;
    size_t i = q - m_imageBegin;
    size_t w = i / 64;
    uint64_t word = m_looseFlags[w] & (~uint64_t{0} << (i % 64));
    while (word == 0) {
      if (++w * 64 >= last) return end;
      word = m_looseFlags[w];
    }
    i = w * 64 + static_cast<size_t>(std::countr_zero(word));
    return i < last ? m_imageBegin + i : end;
  }

  // For the page at [begin, end): bit i of m_looseFlags is set where position begin + i is worth
  // a walk: a non-zero byte whose walk start two bytes on passes the byte test, or which follows
  // two zero bytes (a freeblock header's next pointer) and a retry walk from it would pass.
  // Whether a byte passes is as good as random, so a branch per byte would mostly be
  // mispredicted: the page is first turned into bit masks (bytes the walk decides, zero bytes,
  // bytes each distinct column rule refuses), and the test then runs on 64 positions at once.
  void BuildLooseFlags(size_t begin, size_t end) {
    const uint8_t* bytes = m_db.data() + begin;
    const size_t n = end - begin;
    // Two zero words past the page: the tests look up to two words ahead.
    const size_t words = n / 64 + 3;
    m_looseWords = words;
    const size_t rules = m_looseRuleCount;
    // Rule rows past the distinct rules stay zero: offsets past the columns tested use one.
    m_looseMasks.assign(words * (3 + m_looseRefuseRows), 0);
    uint64_t* decide = m_looseMasks.data();
    uint64_t* zero = decide + words;
    uint64_t* pass = zero + words;
    uint64_t* refuse = pass + words;  // rule r's mask at refuse[r * words + w]
    static const LoosePageClassifier classify = ChooseLooseClassifier();
    classify(bytes, n, m_looseTables, rules, m_looseMasks.data(), words);
    // Position i fails when some offset d below kLooseColumns holds a byte that the rule of
    // column start + d refuses, with no byte the walk decides before it. Past the page nothing
    // is refused: a run reaching the page end passes.
    for (size_t w = 0; w + 2 < words; ++w) {
      std::array<unsigned __int128, 9> pairs;
      for (size_t r = 0; r < m_looseRefuseRows; ++r)
        pairs[r] =
            static_cast<unsigned __int128>(refuse[r * words + w + 1]) << 64 | refuse[r * words + w];
      const unsigned __int128 decidePair =
          static_cast<unsigned __int128>(decide[w + 1]) << 64 | decide[w];
      pass[w] = ~LooseFail(pairs, decidePair, m_looseRuleOf);
    }
    auto ahead = [](const uint64_t* mask, size_t w, int d) {
      return (mask[w] >> d) | (mask[w + 1] << (64 - d));
    };
    // A retry walks from the candidate itself, so it too must pass the byte test there.
    const bool retryAtCandidate = m_profile.startColumn >= 1 &&
                                  m_profile.walkStart == carve::WalkStart::kAtMatch &&
                                  !m_profile.textTypeBeforeMatch;
    const uint64_t retryAnywhere = retryAtCandidate ? 0 : ~uint64_t{0};
    m_looseFlags.assign(words, 0);
    for (size_t w = 0; w * 64 < n; ++w) {
      const uint64_t before = w ? zero[w - 1] : 0;
      const uint64_t zeros = ((zero[w] << 3) | (before >> 61)) & ((zero[w] << 2) | (before >> 62));
      const uint64_t retry = zeros & (pass[w] | retryAnywhere);
      uint64_t flags = ~zero[w] & (ahead(pass, w, 2) | retry);
      // Positions 3 .. n - 3 only, as the tests read three bytes back and two on.
      if (w == 0) flags &= ~uint64_t{7};
      for (size_t i = std::max(w * 64, n >= 2 ? n - 2 : 0); i < (w + 1) * 64; ++i)
        flags &= ~(uint64_t{1} << (i - w * 64));
      m_looseFlags[w] = flags;
    }
    m_looseFlagsBegin = begin;
  }

  // Schema profiles: every position is tried as the header-length varint of a record of the
  // table, whose serial types must fill exactly the header it announces. Records whose first
  // bytes a freeblock header overwrote are looked for afterwards.
  void CarveBySchema(const CPageReader& page) {
    m_found.clear();
    m_foundCellStarts.clear();
    const size_t start = page.Begin();
    const size_t end = page.End();
    for (size_t q = start + kLeafHeaderSize; q + 2 < end;) {
      size_t next = 0;
      bool found = false;
      try {
        found = TryHeaderAt(page, q, next);
      } catch (const CarveRangeError&) {
        found = false;
      }
      q = found ? std::max(next, q + 1) : q + 1;
    }
    FindOverwrittenHeads(page);
  }

  bool TryHeaderAt(const CPageReader& page, size_t q, size_t& next) {
    const uint8_t lead = m_db[q];
    // A one-byte header length counts itself and at least one byte per column.
    if (lead == 0 || (lead < 0x80 && lead < m_columns + 1)) return false;
    // Inside the live cells a record begins only where a cell's header does.
    if (Classify(q) == CarveSource::kCell && !IsLiveCellHeader(q)) return false;
    uint64_t headerLength = 0;
    const int h = page.Varint(q, headerLength);
    if (!h || h > 3 || headerLength < static_cast<uint64_t>(h + m_columns) ||
        headerLength > static_cast<uint64_t>(h) + 9 * static_cast<uint64_t>(m_columns))
      return false;
    size_t pos = q + static_cast<size_t>(h);
    if (!PassesQuickTest(page, pos, 0)) return false;
    if (!WalkTypes(page, pos, 0, q + headerLength)) return false;
    if (pos != q + headerLength) return false;
    RecordPlace place;
    place.typesStart = q + static_cast<size_t>(h);
    place.bodyStart = pos;
    place.cellCount = m_columns;
    place.offsetReported = place.typesStart;
    place.headerStart = q;
    m_lastCellStart = 0;
    if (!Emit(page, place)) return false;
    m_found.emplace_back(q, std::max(m_recordEnd, pos));
    if (m_lastCellStart) m_foundCellStarts.push_back(m_lastCellStart);
    next = pos;
    return true;
  }

  // Reads the serial types of columns `column` .. m_columns - 1 from `pos` into m_types, each
  // against its rule, none past `limit`; moves `pos` past them.
  bool WalkTypes(const CPageReader& page, size_t& pos, int column, size_t limit) {
    for (int k = column; k < m_columns; ++k) {
      uint64_t v = 0;
      const int length = page.Varint(pos, v);
      if (!length || pos + length > limit) return false;
      pos += length;
      const uint16_t cls = carve::ClassOfSerialType(v);
      if (!cls || !(cls & m_profile.Rule(k))) return false;
      if (v >= 12 && carve::SerialTypeLength(v) > m_maxValueLength) return false;
      m_types[k] = v;
    }
    return true;
  }

  // A freed cell's first four bytes hold the freeblock header (next block, size) written when it
  // was freed; that header stays when the block later merges with one before it or the page
  // empties. The payload-length and row-id varints are gone, and with them the header length
  // and, when those took only two bytes, column 0's serial type. Every place in the page's free
  // space where such a header can stand is tried: the serial types from byte 4 on must pass, and
  // the block size must equal the cell's size (column 0's length, when lost, follows from it).
  void FindOverwrittenHeads(const CPageReader& page) {
    EnsurePageInfo();
    // From the end of each region backwards: a cell freed before the one in front of it is
    // found first, and its start then tells where the one in front ends.
    auto tryRegion = [&](size_t from, size_t to) {
      // A file that ends inside the page cuts its regions short.
      to = std::min(to, page.End());
      for (size_t f = to; f-- > from;) {
        if (f + kFreeblockHeaderSize + 1 >= to) continue;
        try {
          if (TryOverwrittenHead(page, f)) m_foundCellStarts.push_back(f);
        } catch (const CarveRangeError&) {
        }
      }
    };
    if (m_pageIsBtree) {
      for (const auto& block : m_freeblocks) tryRegion(block.first, block.second);
      tryRegion(m_cellPointersEnd, m_contentStart);
    } else {
      tryRegion(page.Begin() + kLeafHeaderSize, page.End());
    }
  }

  // Every position of the page whose bytes two and three on, read as a freeblock size, reach
  // past its own header but not past the page: (where that block would end, the position),
  // sorted. Built once a page,
  // when a freed cell's end is first looked for.
  void EnsureHeadEnds(const CPageReader& page) {
    if (m_headEndsReady) return;
    m_headEndsReady = true;
    m_headEnds.clear();
    const uint8_t* bytes = m_db.data();
    // Random bytes mostly give sizes that leave the page; sorting those too made this the cost
    // of a whole page.
    for (size_t g = page.Begin(); g + kFreeblockHeaderSize <= page.End(); ++g) {
      const size_t size = (static_cast<size_t>(bytes[g + 2]) << 8) | bytes[g + 3];
      if (size >= kFreeblockHeaderSize && g + size <= page.End())
        m_headEnds.emplace_back(g + size, g);
    }
    std::sort(m_headEnds.begin(), m_headEnds.end());
  }

  bool InsideFoundRecord(size_t offset) const {
    for (const auto& found : m_found)
      if (offset >= found.first && offset < found.second) return true;
    return false;
  }

  bool IsLiveCellStart(size_t offset) const {
    return std::binary_search(m_cellStarts.begin(), m_cellStarts.end(), offset);
  }

  bool IsLiveCellHeader(size_t offset) const {
    return std::binary_search(m_cellHeaders.begin(), m_cellHeaders.end(), offset);
  }

  bool TryOverwrittenHead(const CPageReader& page, size_t f) {
    const size_t pageOffset = f - page.Begin();
    const uint64_t nextBlock = page.BigEndian(f, 2);
    const uint64_t size = page.BigEndian(f + 2, 2);
    // The header SQLite writes: the next block further on in the page, a size that fits.
    if (nextBlock != 0 && (nextBlock <= pageOffset || nextBlock >= m_pageSize)) return false;
    if (size < kFreeblockHeaderSize + 2 || f + size > page.End()) return false;
    if (InsideFoundRecord(f + kFreeblockHeaderSize)) return false;
    const size_t blockEnd = f + static_cast<size_t>(size);
    // A block freed together with the cells after it is larger than this cell: the cell ends
    // where the block does, at a live cell, or at the head of a later freed cell whose own size
    // reaches the same block end.
    auto endsWell = [&](uint64_t cellEnd) {
      if (cellEnd > blockEnd) return false;
      const size_t g = static_cast<size_t>(cellEnd);
      if (g == blockEnd || IsLiveCellStart(g)) return true;
      // A cell freed into the block before it keeps its own bytes, and was found whole.
      if (std::find(m_foundCellStarts.begin(), m_foundCellStarts.end(), g) !=
          m_foundCellStarts.end())
        return true;
      if (g + kFreeblockHeaderSize > blockEnd) return false;
      return g + page.BigEndian(g + 2, 2) == blockEnd;
    };

    // Column 0's serial type survived: the payload-length and row-id varints took three bytes
    // (the header length one) or two (a two-byte header length).
    size_t pos = f + kFreeblockHeaderSize;
    // Profile walks find such a record themselves when column 0's type survived.
    if (m_profile.checksHeaderLength && WalkTypes(page, pos, 0, page.End())) {
      const size_t typeBytes = pos - (f + kFreeblockHeaderSize);
      const uint64_t h = VarintLengthIncluding(typeBytes);
      uint64_t body = 0;
      for (int c = 0; c < m_columns; ++c) body += carve::SerialTypeLength(m_types[c]);
      const uint64_t payload = typeBytes + h + body;
      const uint64_t local = carve::LocalPayloadSize(m_usable, payload);
      const uint64_t cellSize =
          (kFreeblockHeaderSize - h) + local + (local < payload ? kOverflowPointerSize : 0);
      if (h <= 2 && endsWell(f + cellSize)) {
        if (EmitOverwritten(page, f + kFreeblockHeaderSize, f + kFreeblockHeaderSize, pos))
          return true;
      }
    }
    // Column 0's serial type was the fourth byte: one-byte payload length, row id and header
    // length. Its length is what the cell's end leaves.
    if (m_columns < 2) return false;
    pos = f + kFreeblockHeaderSize;
    if (!WalkTypes(page, pos, 1, page.End())) return false;
    const uint64_t headerLength = 1 + 1 + (pos - (f + kFreeblockHeaderSize));
    if (headerLength >= 0x80) return false;
    uint64_t rest = 0;
    for (int c = 1; c < m_columns; ++c) rest += carve::SerialTypeLength(m_types[c]);
    const uint64_t fixed = 2 + headerLength + rest;
    if (size < fixed) return false;
    if (headerLength + rest > m_usable - kMaxLocalReserve) return false;
    const uint64_t longest =
        std::min<uint64_t>(size - fixed, m_usable - kMaxLocalReserve - headerLength - rest);
    // Only the places endsWell accepts can end the cell; trying every length instead would make
    // a page of noise cost the square of its size.
    const size_t firstEnd = f + static_cast<size_t>(fixed);
    const size_t lastEnd = firstEnd + static_cast<size_t>(longest);
    std::vector<size_t>& ends = m_cellEnds;
    ends.clear();
    if (blockEnd <= lastEnd) ends.push_back(blockEnd);
    for (auto it = std::lower_bound(m_cellStarts.begin(), m_cellStarts.end(), firstEnd);
         it != m_cellStarts.end() && *it <= lastEnd; ++it)
      ends.push_back(*it);
    for (size_t start : m_foundCellStarts)
      if (start >= firstEnd && start <= lastEnd) ends.push_back(start);
    EnsureHeadEnds(page);
    const auto heads =
        std::equal_range(m_headEnds.begin(), m_headEnds.end(), std::make_pair(blockEnd, size_t{0}),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = heads.first; it != heads.second; ++it)
      if (it->second >= firstEnd && it->second <= lastEnd) ends.push_back(it->second);
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    for (size_t end : ends) {
      const uint64_t length0 = end - firstEnd;
      // A record this short stays on its page: a value running past the page is no value of it.
      if (!endsWell(end) || !page.Contains(pos, static_cast<size_t>(length0))) continue;
      uint64_t type0 = 0;
      bool unknown = false;
      if (!TypeOfLength(0, length0, page, pos, type0, unknown)) continue;
      // A key read back by its length alone must look like one: printable ASCII, no spaces.
      if (!m_profile.checksHeaderLength && !IsPlainKey(page.Bytes(pos, length0))) continue;
      m_types[0] = type0;
      m_column0Lost = unknown;
      const bool emitted =
          EmitOverwritten(page, f + kFreeblockHeaderSize - 1, f + kFreeblockHeaderSize, pos);
      m_column0Lost = false;
      if (emitted) return true;
    }
    return false;
  }

  // The serial type of column `column` whose value is `length` bytes long, when its rule leaves
  // one choice (a text and a blob of the same length are told apart by the bytes, and column 0 of
  // a schema profile by the types its live rows hold). A value of no bytes whose type is still
  // open gives true with `unknown` set: the rest of the record stands, that one value is lost.
  bool TypeOfLength(int column, uint64_t length, const CPageReader& page, size_t at, uint64_t& type,
                    bool& unknown) const {
    unknown = false;
    const uint16_t rule = m_profile.Rule(column);
    auto allowed = [&](uint64_t t) {
      const uint16_t cls = carve::ClassOfSerialType(t);
      return cls && (cls & rule);
    };
    std::array<uint64_t, 11> choices{};
    size_t count = 0;
    for (uint64_t t = 0; t <= 9; ++t)
      if (carve::SerialTypeLength(t) == length && allowed(t)) choices[count++] = t;
    const uint64_t text = 13 + 2 * length, blob = 12 + 2 * length;
    if (allowed(text) && allowed(blob)) {
      // Both may stand here: valid UTF-8 text is taken for text.
      std::span<const uint8_t> bytes = page.Bytes(at, static_cast<size_t>(length));
      choices[count++] = LooksLikeText(bytes) ? text : blob;
    } else if (allowed(text)) {
      choices[count++] = text;
    } else if (allowed(blob)) {
      choices[count++] = blob;
    }
    const uint16_t live = column == 0 ? m_profile.liveClassesColumn0 : 0;
    if (count > 1 && live) {
      size_t kept = 0;
      for (size_t i = 0; i < count; ++i)
        if (carve::ClassOfSerialType(choices[i]) & live) choices[kept++] = choices[i];
      if (kept > 0) count = kept;
    }
    if (count == 1) {
      type = choices[0];
      return true;
    }
    if (count > 1 && length == 0) {
      type = 0;
      unknown = true;
      return true;
    }
    return false;
  }

  static bool IsPlainKey(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return false;
    for (uint8_t b : bytes)
      if (b <= 0x20 || b >= 0x7f) return false;
    return true;
  }

  static bool LooksLikeText(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes)
      if (b < 0x20 && b != '\n' && b != '\r' && b != '\t') return false;
    return true;
  }

  // `firstRead` is the first serial type that was read, not inferred.
  bool EmitOverwritten(const CPageReader& page, size_t typesStart, size_t firstRead,
                       size_t bodyStart) {
    RecordPlace place;
    place.typesStart = typesStart;
    place.bodyStart = bodyStart;
    place.cellCount = m_columns;
    place.offsetReported = firstRead;
    place.rowIdLost = true;
    if (!Emit(page, place)) return false;
    m_found.emplace_back(typesStart, std::max(m_recordEnd, bodyStart));
    return true;
  }

  // The first position in [q, limit) that is non-zero and follows two zero bytes at distance 2
  // and 3, or `limit`. Positions in between cannot start a record: no first-type byte is in reach.
  // Such a position ends a run of two or more zero bytes or lies one byte past its end, so the
  // search goes from run to run and steps over each run eight bytes at a time.
  size_t SkipToRetryCandidate(const CPageReader& page, size_t q, size_t limit) const {
    if (q >= limit) return q;
    const uint8_t* bytes = m_db.data();
    size_t from = q - 3;
    while (from < limit) {
      const size_t zero = page.Find(from, limit, 0);
      if (zero >= limit) return limit;
      size_t runEnd = zero + 1;
      uint64_t word = 0;
      while (runEnd + 8 <= limit && (std::memcpy(&word, bytes + runEnd, 8), word == 0)) runEnd += 8;
      while (runEnd < limit && bytes[runEnd] == 0) ++runEnd;
      if (runEnd - zero >= 2) {
        for (size_t c = runEnd; c <= runEnd + 1 && c < limit; ++c)
          if (c >= q && bytes[c] != 0 && bytes[c - 3] == 0 && bytes[c - 2] == 0) return c;
      }
      from = runEnd + 1;
    }
    return limit;
  }

  // Where the walk for the first-type byte at `m` begins; false when the profile finds no start
  // there (and then no retry either).
  bool WalkStartFor(const CPageReader& page, size_t m, size_t& walkStart) const {
    switch (m_profile.walkStart) {
      case carve::WalkStart::kAfterTextBefore:
        return LookBackForText(page, m, walkStart);
      case carve::WalkStart::kTwoVarintsBefore:
        return TwoVarintsBefore(page, m, walkStart);
      case carve::WalkStart::kAtMatch:
      case carve::WalkStart::kAtCandidate:
        break;
    }
    walkStart = m;
    return true;
  }

  // Only walks that begin at column 0 differ between the first and second retry.
  bool RetriesDiffer() const { return m_profile.startColumn == 0; }

  // The walk begins at a text type that starts 1 to 4 bytes before the matched byte.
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

  // The two varints ending right before the matched byte are the first two walked columns.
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
    // A freed cell whose head was read back is not offered again, headless.
    if (!m_found.empty() && InsideFoundRecord(pos)) return false;
    int column = m_profile.startColumn;
    const size_t walkStart = pos;
    if (retry && m_profile.walkStart == carve::WalkStart::kAfterTextBefore) {
      if (!LookBackForText(page, pos, pos)) return false;
    }
    size_t offsetReported = pos;
    uint64_t prefixTextLength = 0;
    if (column >= 1) m_types[0] = 0;
    if (m_profile.textTypeBeforeMatch) {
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

    if (!PassesQuickTest(page, pos, column)) return false;
    const int steps = m_columns - column;
    int k = column;
    size_t bodyStart = 0;
    bool ended = false;
    const uint8_t* bytes = m_db.data();
    const size_t end = page.End();
    for (int s = 0; s < steps; ++s) {
      uint64_t v = 0;
      int length = 1;
      // Most serial types take one byte.
      if (pos < end && bytes[pos] < 0x80)
        v = bytes[pos];
      else if (!(length = page.Varint(pos, v)))
        return false;
      const size_t at = pos;
      pos += length;
      if (length > kLongestWalkedVarint) continue;
      const uint16_t cls = carve::ClassOfSerialType(v);
      if (k == m_shorterColumn && !(cls & m_profile.shorter.longerClasses)) {
        // The shorter version's body begins where the longer one has this serial type.
        if (m_profile.shorter.missingColumnNull) m_types[k++] = 0;
        bodyStart = at;
        ended = true;
        break;
      }
      if (!cls) return false;
      uint16_t allowed = m_profile.Rule(k);
      if (m_profile.columnRule)
        allowed = m_profile.columnRule(allowed, m_columns, k, cls, m_pageLayoutState);
      if (!(cls & allowed)) return false;
      // Longer values spill to overflow pages, but none is longer than the file.
      if (v >= 12 && carve::SerialTypeLength(v) > m_maxValueLength) return false;
      m_types[k++] = v;
    }
    if (!ended) bodyStart = pos;
    RecordPlace place;
    place.typesStart = walkStart >= static_cast<size_t>(m_profile.startColumn)
                           ? walkStart - static_cast<size_t>(m_profile.startColumn)
                           : walkStart;
    place.bodyStart = bodyStart;
    place.cellCount = k;
    place.offsetReported = offsetReported;
    place.rowIdFrom = !retry && m_profile.readsRowId ? walkStart : 0;
    if (!Emit(page, place)) return false;
    // The search goes on right after the header, not after the body: a stale record accepted by
    // chance inside a freeblock can claim a body that covers the next real record's header.
    next = bodyStart;
    return true;
  }

  // Where a record whose serial types passed lies on the page under way.
  struct RecordPlace {
    size_t typesStart = 0;      // column 0's serial type (or where it would be)
    size_t bodyStart = 0;       // the first body byte
    int cellCount = 0;          // serial types in m_types
    size_t offsetReported = 0;  // the row's m_offset, before the base offset
    size_t rowIdFrom = 0;       // read the row id back from before this position (0: do not)
    size_t headerStart = 0;     // schema walks: the header-length varint, for the row id
    bool rowIdLost = false;     // the bytes before the header were overwritten
  };

  // Lays the body out, on the page or spilled to overflow pages, decodes the cells and hands the
  // row to the sink. False when the record cannot be where the header puts it.
  bool Emit(const CPageReader& page, const RecordPlace& place) {
    const int cellCount = place.cellCount;
    uint64_t bodyLength = 0;
    for (int c = 0; c < cellCount; ++c) bodyLength += carve::SerialTypeLength(m_types[c]);
    const uint64_t typeBytes = place.bodyStart - place.typesStart;
    const uint64_t headerLength = typeBytes + VarintLengthIncluding(typeBytes);
    const uint64_t payload = headerLength + bodyLength;

    CarvedRow& row = m_row;
    row.m_partial = false;
    row.m_overflow = false;
    std::span<const uint8_t> body;
    uint64_t available = bodyLength;  // body bytes that belong to this record
    if (payload <= m_usable - kMaxLocalReserve) {
      // A record lies inside its page; bytes past it belong to another page.
      if (!page.Contains(place.bodyStart, bodyLength)) return false;
      body = page.Bytes(place.bodyStart, static_cast<size_t>(bodyLength));
      const size_t freeEnd = FreeExtentEnd(place.offsetReported);
      if (freeEnd != 0 && place.bodyStart + bodyLength > freeEnd)
        available = freeEnd > place.bodyStart ? freeEnd - place.bodyStart : 0;
    } else {
      const size_t local = carve::LocalPayloadSize(m_usable, payload);
      if (local < headerLength) return false;
      const size_t localBody = local - static_cast<size_t>(headerLength);
      if (!page.Contains(place.bodyStart, localBody + kOverflowPointerSize)) return false;
      // A newer cell covers the end of the local part, and with it the first page's number: the
      // header checked, what is left before that cell is the row.
      const size_t freeEnd = FreeExtentEnd(place.offsetReported);
      if (m_profile.checksHeaderLength && freeEnd != 0 &&
          place.bodyStart + localBody + kOverflowPointerSize > freeEnd) {
        if (freeEnd <= place.bodyStart) return false;
        body = page.Bytes(place.bodyStart, freeEnd - place.bodyStart);
        available = body.size();
        row.m_overflow = true;
        return Finish(page, place, body, available, bodyLength, payload);
      }
      const uint64_t first = page.BigEndian(place.bodyStart + localBody, kOverflowPointerSize);
      // A pointer no page of the file can have is no record's.
      if (first < 2 || first > m_pageCount || (!m_walFrame && !PageInFile(first))) return false;
      std::span<const uint8_t> head = page.Bytes(place.bodyStart, localBody);
      m_payload.assign(head.begin(), head.end());
      row.m_overflow = true;
      // The pages of a log frame's record are in other frames or in the database; the local
      // part is what this frame holds.
      bool intact = false;
      if (!m_walFrame) {
        const bool freed = Classify(place.offsetReported) != CarveSource::kCell;
        intact = carve::ReadOverflowChain(
            m_image, static_cast<uint32_t>(first), payload - local,
            [&](uint32_t n) { return OverflowPageUsable(n, freed); }, m_payload);
      }
      body = m_payload;
      available = intact ? bodyLength : m_payload.size();
    }
    return Finish(page, place, body, available, bodyLength, payload);
  }

  // Decodes the cells of a record whose body bytes are `body` (of which the first `available`
  // belong to it) and hands the row to the sink.
  bool Finish(const CPageReader& page, const RecordPlace& place, std::span<const uint8_t> body,
              uint64_t available, uint64_t bodyLength, uint64_t payload) {
    const int cellCount = place.cellCount;
    CarvedRow& row = m_row;
    row.m_rowId = 0;
    row.m_rowIdKnown = false;
    if (place.rowIdFrom) ReadRowIdBefore(page, place.rowIdFrom, row);
    if (place.headerStart && !place.rowIdLost)
      ReadSchemaRowId(page, place.headerStart, payload, row);
    if (!KeyTextsHaveTheirShape(body, available, cellCount)) return false;
    row.m_raw = false;
    if (m_request.m_rawRows && !m_walFrame && !m_column0Lost && available >= bodyLength &&
        (!m_profile.dropsTextWithZero || DecodesWhole(body, cellCount))) {
      if (m_profile.checksHeaderLength && bodyLength == 0) return false;
      row.m_raw = true;
      row.m_rawTypes = std::span<const uint64_t>(m_types.data(), static_cast<size_t>(cellCount));
      row.m_rawBody = body.first(static_cast<size_t>(bodyLength));
      row.m_rawRowIdColumn = m_profile.rowIdColumn;
      return Hand(place, bodyLength);
    }
    size_t cells = 0;
    uint64_t at = 0;
    for (int c = 0; c < cellCount; ++c) {
      const uint64_t type = m_types[c];
      const uint64_t length = carve::SerialTypeLength(type);
      if (cells == row.m_cells.size()) row.m_cells.emplace_back();
      CarvedCell& cell = row.m_cells[cells];
      cell.m_cut = false;
      if (c == 0 && m_column0Lost) {
        // Its serial type was overwritten and several types of no length fit: the value is lost.
        DecodeCarvedCell(0, {}, false, cell);
        cell.m_cut = true;
        row.m_partial = true;
        ++cells;
        continue;
      }
      if (c == m_profile.rowIdColumn && type == 0) {
        cell.m_type = kCellRowId;
        cell.m_number = -1;
        char digits[24];
        auto result = std::to_chars(digits, digits + sizeof digits, row.m_rowId);
        cell.m_text.assign(digits, result.ptr);
        ++cells;
        at += length;
        continue;
      }
      if (at + length <= available) {
        if (DecodeCarvedCell(type, body.subspan(static_cast<size_t>(at), length),
                             m_profile.dropsTextWithZero, cell))
          ++cells;
      } else {
        // The value's bytes are not all the record's: keep what is, and say so.
        const uint64_t have = at < available ? available - at : 0;
        row.m_partial = true;
        if (type >= 12 && have > 0) {
          const uint64_t cutType = (type & 1) ? 13 + 2 * have : 12 + 2 * have;
          if (DecodeCarvedCell(cutType, body.subspan(static_cast<size_t>(at), have),
                               m_profile.dropsTextWithZero, cell)) {
            cell.m_cut = true;
            ++cells;
          }
        } else {
          DecodeCarvedCell(0, {}, false, cell);
          cell.m_cut = true;
          ++cells;
        }
      }
      at += length;
    }
    // Nothing of the body is left: the header alone tells nothing a caller could use.
    if (row.m_partial && available == 0 && bodyLength != 0) return false;
    // A schema walk takes a run of NULL types for a row far too easily, and such a row holds
    // nothing anyway.
    if (m_profile.checksHeaderLength && bodyLength == 0) return false;
    row.m_cells.resize(cells);
    return Hand(place, bodyLength);
  }

  // Where the row under way lay, and over to the sink.
  bool Hand(const RecordPlace& place, uint64_t bodyLength) {
    CarvedRow& row = m_row;
    row.m_page = m_pageNumber;
    row.m_offset = m_request.m_baseOffset + place.offsetReported;
    row.m_source = Classify(place.offsetReported);
    row.m_walFrame = m_walFrame;
    row.m_walState = m_walState;
    m_recordEnd = place.bodyStart + (row.m_overflow ? 0 : bodyLength);
    m_sink(row);
    return true;
  }

  // Whether every cell of the whole record in `body` decodes to a cell of its own, so that a raw
  // row says the same as the decoded one: no text with a 0 byte where the profile drops such text
  // (and no type 10 or 11, though no walk lets those through).
  bool DecodesWhole(std::span<const uint8_t> body, int cellCount) const {
    uint64_t at = 0;
    for (int c = 0; c < cellCount; ++c) {
      const uint64_t type = m_types[c];
      const uint64_t length = carve::SerialTypeLength(type);
      if (type == 10 || type == 11) return false;
      if (m_profile.dropsTextWithZero && IsText(type) && length != 0 &&
          std::memchr(body.data() + at, 0, static_cast<size_t>(length)) != nullptr)
        return false;
      at += length;
    }
    return true;
  }

  // The profile's UUID columns, where their bytes are there to read, hold textual UUIDs.
  bool KeyTextsHaveTheirShape(std::span<const uint8_t> body, uint64_t available,
                              int cellCount) const {
    for (int column : m_profile.uuidTextColumns) {
      if (column < 0 || column >= cellCount || m_types[column] != carve::kSerialText36) continue;
      uint64_t at = 0;
      for (int c = 0; c < column; ++c) at += carve::SerialTypeLength(m_types[c]);
      if (at + 36 > available) continue;
      if (!IsTextualUuid(body.subspan(static_cast<size_t>(at), 36))) return false;
    }
    return true;
  }

  static bool IsTextualUuid(std::span<const uint8_t> text) {
    static const std::array<bool, 256> kHex = [] {
      std::array<bool, 256> hex{};
      for (int c = '0'; c <= '9'; ++c) hex[c] = true;
      for (int c = 'A'; c <= 'F'; ++c) hex[c] = hex[c + 'a' - 'A'] = true;
      return hex;
    }();
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    for (size_t i = 0; i < text.size(); ++i)
      if (!kHex[text[i]] && i != 8 && i != 13 && i != 18 && i != 23) return false;
    return true;
  }

  // The length of the header-length varint of a header whose serial types take `typeBytes`.
  static uint64_t VarintLengthIncluding(uint64_t typeBytes) {
    uint64_t length = 1;
    while (length < 9 && typeBytes + length >= (uint64_t{1} << (7 * length))) ++length;
    return length;
  }

  // End of the free space a record found at `offset` was freed into: its freeblock, or the gap
  // before the cell content. A body running past it was overwritten by a newer cell. 0 when the
  // record is not in free space of a b-tree page (a live cell, a free page, a log frame image).
  size_t FreeExtentEnd(size_t offset) {
    switch (Classify(offset)) {
      case CarveSource::kFreeblock:
        for (const auto& block : m_freeblocks)
          if (offset >= block.first && offset < block.second) return block.second;
        return 0;
      case CarveSource::kUnallocated:
        return m_contentStart;
      default:
        return 0;
    }
  }

  // Whether page `n` can hold part of an overflow chain: a page of the free list's trunk was
  // overwritten by its page list; a record in free space was freed with its chain, so its pages
  // must be free pages, and a live cell's pages must not be.
  bool OverflowPageUsable(uint32_t n, bool freed) {
    if (!m_knowsFreelist) return true;
    EnsureFreelist();
    const uint8_t state = n < m_freelist.size() ? m_freelist[n] : kNotFree;
    if (state == kFreelistTrunk) return false;
    return freed ? state == kFreelistLeaf : state == kNotFree;
  }

  // The rule of each of the first columns as a table of the one-byte serial types it refuses,
  // so that most candidates fail on a byte compare. A profile whose rule depends on the page
  // state, or whose shorter layout begins among these columns, is walked in full.
  void BuildQuickTest() {
    if (m_profile.columnRule) return;
    // The loose candidate search tests more columns: its byte test runs on a whole page at once,
    // and every candidate it lets through costs a walk.
    const int quick = m_profile.hasFirstTypes ? kQuickColumns : kLooseColumns;
    m_quickLast = std::min({quick, m_columns, m_shorterColumn < 0 ? quick : m_shorterColumn});
    // Most neighbouring columns share a rule: their tables are copied, not worked out again
    // (a walk is set up for every carving run, and a fuzzing run is short).
    for (int k = 0; k < m_quickLast; ++k) {
      if (k > 0 && m_profile.Rule(k) == m_profile.Rule(k - 1)) {
        m_quickByte[k] = m_quickByte[k - 1];
        continue;
      }
      for (int b = 0; b < 256; ++b) {
        const uint16_t cls = carve::ClassOfSerialType(static_cast<uint64_t>(b));
        // A byte with the high bit set begins a longer varint: the full walk reads it.
        m_quickByte[k][b] = b >= 0x80                            ? kQuickDecideByWalk
                            : !cls || !(cls & m_profile.Rule(k)) ? kQuickRefused
                                                                 : kQuickPassed;
      }
    }
    m_quickTest = true;
    if (m_profile.hasFirstTypes || m_profile.startColumn >= m_quickLast) return;
    // The byte tests of the columns from the start as bit masks, for BuildLooseFlags: one bit of
    // m_looseTables per distinct rule. A ninth distinct rule ends the columns tested there.
    // A rule refusing no one-byte type but 10 and 11 (which no column holds) rules out too
    // little to be worth a mask.
    constexpr uint8_t kRefusesLittle = 0xff;
    std::array<uint16_t, 8> distinct{};
    for (int k = m_profile.startColumn; k < m_quickLast; ++k) {
      const std::array<uint8_t, 256>& verdict = m_quickByte[k];
      int refusedTypes = 0;
      for (int b = 0; b < 0x80; ++b) refusedTypes += verdict[b] == kQuickRefused;
      if (refusedTypes <= 2 && verdict[10] == kQuickRefused && verdict[11] == kQuickRefused) {
        m_looseRuleOf[k - m_profile.startColumn] = kRefusesLittle;
        continue;
      }
      const uint16_t rule = m_profile.Rule(k);
      size_t r = 0;
      while (r < m_looseRuleCount && distinct[r] != rule) ++r;
      if (r == m_looseRuleCount) {
        if (r == distinct.size()) {
          m_quickLast = k;
          break;
        }
        distinct[m_looseRuleCount++] = rule;
        const uint8_t bit = static_cast<uint8_t>(1u << r);
        LooseTables& tables = m_looseTables;
        for (int b = 0; b < 0x80; ++b)
          if (verdict[b] == kQuickRefused) tables.refused[b] |= bit;
        for (int b = 0; b < 16; ++b) {
          tables.low[b] = tables.refused[b];
          tables.parity[b] = tables.refused[16 + b];
        }
        tables.text36 = tables.refused[carve::kSerialText36];
      }
      m_looseRuleOf[k - m_profile.startColumn] = static_cast<uint8_t>(r);
    }
    // Those offsets, and the ones past the columns tested, take a row that refuses nothing.
    m_looseRefuseRows = m_looseRuleCount + 1;
    for (int d = 0; d < kLooseColumns; ++d)
      if (d >= m_quickLast - m_profile.startColumn || m_looseRuleOf[d] == kRefusesLittle)
        m_looseRuleOf[d] = static_cast<uint8_t>(m_looseRuleCount);
  }

  // PassesQuickTest from the profile's start column at `pos` on the page under the loose
  // candidate search, whose masks already tell how the one-byte types up to the first longer
  // varint fare.
  bool LoosePassesQuickTest(const CPageReader& page, size_t pos) const {
    const size_t i = pos - m_imageBegin;
    const size_t w = i / 64;
    const uint64_t* decide = m_looseMasks.data();
    const uint64_t* pass = decide + 2 * m_looseWords;
    if (!((pass[w] >> (i % 64)) & 1)) return false;
    const unsigned __int128 pair = static_cast<unsigned __int128>(decide[w + 1]) << 64 | decide[w];
    const uint64_t ahead = static_cast<uint64_t>(pair >> (i % 64));
    const int d = ahead ? std::countr_zero(ahead) : 64;
    if (d >= m_quickLast - m_profile.startColumn) return true;
    return PassesQuickTest(page, pos + static_cast<size_t>(d), m_profile.startColumn + d);
  }

  // False when one of the serial types of the first columns from `pos` (column `column` on) is
  // one the walk would refuse; true when the full walk must decide. One-byte types are judged by
  // table; a longer one (a text or blob of 57 bytes or more) is read as the walk reads it.
  bool PassesQuickTest(const CPageReader& page, size_t pos, int column) const {
    if (!m_quickTest) return true;
    const size_t end = page.End();
    const uint8_t* bytes = m_db.data();
    for (int k = column; k < m_quickLast && pos < end; ++k) {
      const uint8_t verdict = m_quickByte[k][bytes[pos]];
      if (verdict == kQuickPassed) {
        ++pos;
        continue;
      }
      if (verdict == kQuickRefused) return false;
      uint64_t v = 0;
      const int length = page.Varint(pos, v);
      if (length == 0) return false;
      if (length > kLongestWalkedVarint) return true;
      const uint16_t cls = carve::ClassOfSerialType(v);
      if (!(cls & m_profile.Rule(k)) || carve::SerialTypeLength(v) > m_maxValueLength) return false;
      pos += static_cast<size_t>(length);
    }
    return true;
  }

  static bool IsDatabaseImage(std::span<const uint8_t> bytes) {
    static const char kMagic[] = "SQLite format 3";
    return bytes.size() >= sizeof kMagic && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0;
  }

  // Schema walks know where the header begins: the row id is the varint ending there, and the
  // payload length one ending before it, which must agree with the record, or the bytes are
  // taken for something else (a freeblock header, the end of another cell).
  void ReadSchemaRowId(const CPageReader& page, size_t headerStart, uint64_t payload,
                       CarvedRow& row) {
    uint64_t rowId = 0;
    bool found = false;
    const size_t rowIdStart = VarintBefore(page, headerStart, rowId, found);
    if (!found) return;
    for (size_t back = 1; back <= 9 && rowIdStart >= page.Begin() + back; ++back) {
      uint64_t length = 0;
      if (static_cast<size_t>(page.Varint(rowIdStart - back, length)) == back &&
          length == payload) {
        row.m_rowId = static_cast<int64_t>(rowId);
        row.m_rowIdKnown = true;
        m_lastCellStart = rowIdStart - back;
        return;
      }
    }
  }

  // The varint of 1 to 9 bytes that ends right before `end` and is not itself the tail of a
  // longer one (the byte before it has no continuation bit). Shortest first.
  static size_t VarintBefore(const CPageReader& page, size_t end, uint64_t& value, bool& found) {
    found = false;
    for (size_t back = 1; back <= 9; ++back) {
      if (end < page.Begin() + back) return 0;
      const size_t start = end - back;
      uint64_t v = 0;
      if (static_cast<size_t>(page.Varint(start, v)) != back) continue;
      if (start > page.Begin() && (page.Byte(start - 1) & 0x80)) continue;
      value = v;
      found = true;
      return start;
    }
    return 0;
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
    m_cellStarts.clear();
    m_cellHeaders.clear();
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
      m_cellStarts.clear();
      m_cellHeaders.clear();
      const bool tableLeaf = flag == kLeafTablePage;
      for (size_t i = 0; i < cells; ++i) {
        const size_t cell = start + page.BigEndian(header + headerSize + 2 * i, 2);
        m_cellStarts.push_back(cell);
        // A table leaf cell: payload length and row id varints, then the record header.
        uint64_t value = 0;
        const int a = tableLeaf ? page.Varint(cell, value) : 0;
        const int b = a ? page.Varint(cell + a, value) : 0;
        if (b) m_cellHeaders.push_back(cell + a + b);
      }
      std::sort(m_cellStarts.begin(), m_cellStarts.end());
      std::sort(m_cellHeaders.begin(), m_cellHeaders.end());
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
    EnsureFreelist();
    return n < m_freelist.size() && m_freelist[n] != kNotFree;
  }

  void EnsureFreelist() {
    if (!m_freelistReady) {
      m_freelistReady = true;
      LoadFreelist();
    }
  }

  void LoadFreelist() {
    uint64_t trunk = HeaderField(m_db, kHeaderFreelistTrunk, 4);
    uint64_t visited = 0;
    const uint64_t maxLeaves = (m_pageSize - kTrunkLeaves) / 4;
    while (PageInFile(trunk) && visited++ < m_pageCount) {
      const uint32_t t = static_cast<uint32_t>(trunk);
      // Sized by the pages the file holds: a header may claim millions more than it has.
      if (m_freelist.size() <= t)
        m_freelist.resize(static_cast<size_t>(std::min<uint64_t>(
                              m_pageCount, (m_db.size() + m_pageSize - 1) / m_pageSize)) +
                              1,
                          kNotFree);
      if (m_freelist[t] == kFreelistTrunk) break;  // a loop in the chain
      m_freelist[t] = kFreelistTrunk;
      const CPageReader page = Page(t);
      const size_t start = PageStart(t);
      try {
        uint64_t leaves = std::min(page.BigEndian(start + kTrunkLeafCount, 4), maxLeaves);
        for (uint64_t i = 0; i < leaves; ++i) {
          uint64_t leaf = page.BigEndian(start + kTrunkLeaves + 4 * i, 4);
          if (leaf >= 1 && leaf < m_freelist.size() && m_freelist[leaf] == kNotFree)
            m_freelist[leaf] = kFreelistLeaf;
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
  bool m_pageLayoutState = false;  // the profile's column-rule hook keeps its page state here
  int m_shorterColumn = -1;        // the profile's shorter layout, when it applies to this run
  bool m_knowsFreelist = true;

  bool m_pageInfoReady = false;
  bool m_pageIsFreelist = false;
  bool m_pageIsBtree = false;
  size_t m_cellPointersEnd = 0;
  size_t m_contentStart = 0;
  std::vector<std::pair<size_t, size_t>> m_freeblocks;
  bool m_freelistReady = false;
  std::vector<uint8_t> m_freelist;  // kNotFree, kFreelistLeaf or kFreelistTrunk per page

  carve::CDatabaseImage m_image;
  size_t m_usable = 0;             // page bytes b-tree content may use
  uint64_t m_maxValueLength = 0;   // no value of a record is longer than the file
  std::vector<uint8_t> m_payload;  // a record with overflow, put together
  // Single-byte serial types the rule of each of the first walked columns refuses.
  std::array<std::array<uint8_t, 256>, kLooseColumns> m_quickByte{};
  int m_quickLast = 0;  // columns before this one are in m_quickByte
  bool m_quickTest = false;
  // BuildLooseFlags' positions worth a walk, as bits, for the page image starting at
  // m_looseFlagsBegin, and what it works them out from.
  size_t m_looseFlagsBegin = SIZE_MAX;
  std::vector<uint64_t> m_looseFlags;
  std::vector<uint64_t> m_looseMasks;
  LooseTables m_looseTables;
  size_t m_looseRuleCount = 0;
  std::array<uint8_t, kLooseColumns> m_looseRuleOf{};  // distinct rule of start column + d
  size_t m_looseRefuseRows = 0;
  size_t m_looseWords =
      0;  // words of each mask in m_looseMasks  // the distinct rules and a row refusing nothing
  const std::vector<bool>* m_pageFilter = nullptr;  // pages to carve; null carves all
  std::vector<std::pair<size_t, size_t>> m_found;   // schema walks: records found on this page
  size_t m_recordEnd = 0;                           // end of the local body of the last row
  size_t m_lastCellStart = 0;                       // cell start of the last schema row, or 0
  bool m_column0Lost = false;      // the record under way lost column 0's type and value
  std::vector<size_t> m_cellEnds;  // where a freed cell under test may end
  std::vector<std::pair<size_t, size_t>> m_headEnds;  // see EnsureHeadEnds
  bool m_headEndsReady = false;
  std::vector<size_t> m_foundCellStarts;  // cell starts of schema rows found whole
  std::vector<size_t> m_cellStarts;       // live cells of the page, ascending
  std::vector<size_t> m_cellHeaders;      // their record headers (table leaves)
};

CPageWalk::CPageWalk(std::span<const uint8_t> db, const CarveRequest& request,
                     const CarveProfile& profile, int columns, size_t pageSize, uint64_t pageCount,
                     const CarveSink& sink)
    : m_impl(std::make_unique<CImpl>(db, request, profile, columns, pageSize, pageCount, sink)) {}

CPageWalk::~CPageWalk() = default;

void CPageWalk::Run() { m_impl->Run(); }

void CPageWalk::CarveFrame(const WalFrame& frame, size_t imageStart) {
  m_impl->CarveFrame(frame, imageStart);
}

bool ImageGeometry(std::span<const uint8_t> db, int pageSizeOverride, size_t& pageSize,
                   uint64_t& pageCount) {
  pageSize = static_cast<size_t>(pageSizeOverride);
  if (pageSize == 0) {
    uint64_t field = HeaderField(db, kHeaderPageSize, 2);
    pageSize = field == kPageSizeField65536 ? kMaxPageSize : static_cast<size_t>(field);
    // Only the sizes SQLite can write; anything else is no database we can page through.
    if (pageSize < kMinPageSize || pageSize > kMaxPageSize || !std::has_single_bit(pageSize))
      return false;
  }
  // The header's page count holds only when the version-valid-for field matches the change
  // counter (files written before SQLite 3.7.0 leave it 0); otherwise the file size decides.
  pageCount = HeaderField(db, kHeaderPageCount, 4);
  if (pageCount == 0 ||
      HeaderField(db, kHeaderChangeCounter, 4) != HeaderField(db, kHeaderVersionValidFor, 4))
    pageCount = (db.size() + pageSize - 1) / pageSize;
  return pageCount <= kMaxPageCount;
}

void CPageWalk::SetPageFilter(const std::vector<bool>* pages) { m_impl->SetPageFilter(pages); }

}  // namespace carve

using carve::CarveProfile;
using carve::CPageWalk;
using carve::FindCarveProfile;
using carve::HeaderField;
using carve::kHeaderChangeCounter;
using carve::kHeaderPageCount;
using carve::kHeaderPageSize;
using carve::kHeaderVersionValidFor;
using carve::kMaxColumns;
using carve::kMaxPageCount;
using carve::kMaxPageSize;
using carve::kMinPageSize;
using carve::kPageSizeField65536;

namespace {

// Replaces the text of a reused cell. Appending into the cleared string keeps its capacity and
// takes the short path of the string class; most cells are a few bytes.
inline void SetCellText(CarvedCell& cell, const char* text, size_t length) {
  cell.m_text.clear();
  cell.m_text.append(text, length);
}

// "%f" of a double may take over 300 characters; kept out of line so that the integer and text
// cells, which are most of every row, do not pay for the large buffer.
[[gnu::noinline]] void SetRealText(CarvedCell& cell, double value) {
  char digits[512];
  const int n = std::snprintf(digits, sizeof digits, "%f", value);
  SetCellText(cell, digits,
              n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof digits - 1) : 0);
}

}  // namespace

bool DecodeCarvedCell(uint64_t serialType, std::span<const uint8_t> bytes, bool dropZeroText,
                      CarvedCell& cell) {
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
      if (bytes.size() != carve::SerialTypeLength(serialType)) return false;
      const int64_t value = carve::SignedBigEndianBytes(bytes);
      cell.m_type = static_cast<uint8_t>(serialType);
      cell.m_number = value;
      char digits[24];
      auto result = std::to_chars(digits, digits + sizeof digits, value);
      SetCellText(cell, digits, static_cast<size_t>(result.ptr - digits));
      return true;
    }
    case 7: {
      if (bytes.size() != 8) return false;
      const uint64_t raw = carve::BigEndianBytes(bytes);
      cell.m_type = 7;
      cell.m_number = static_cast<int64_t>(raw);
      SetRealText(cell, std::bit_cast<double>(raw));
      return true;
    }
    case 8:
    case 9:
      cell.m_type = static_cast<uint8_t>(serialType);
      cell.m_number = serialType == 8 ? 0 : 1;
      SetCellText(cell, serialType == 8 ? "0" : "1", 1);
      return true;
    case 10:
    case 11:
      return false;
    default:
      break;
  }
  const char* text = reinterpret_cast<const char*>(bytes.data());
  if (IsText(serialType)) {
    if (dropZeroText && !bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()) != nullptr)
      return false;
    cell.m_type = kCellText;
    cell.m_number = -1;
    SetCellText(cell, text, bytes.size());
    return true;
  }
  cell.m_type = kCellBlob;
  cell.m_number = -1;
  if (bytes.size() >= kCarvedBlobFileSize)
    SetCellText(cell, kCarvedBlobFileText, std::strlen(kCarvedBlobFileText));
  else
    SetCellText(cell, text, bytes.size());
  return true;
}

int CarveBytes(std::span<const uint8_t> file, const CarveRequest& request, const CarveSink& sink) {
  const CarveProfile* profile = FindCarveProfile(request.m_profile);
  if (request.m_pageSize != 0 && (request.m_pageSize < static_cast<int>(kMinPageSize) ||
                                  request.m_pageSize > static_cast<int>(kMaxPageSize)))
    return kCarveBadArguments;
  if (request.m_expectedColumns > kMaxColumns) return kCarveBadArguments;
  if (!profile || request.m_baseOffset >= file.size()) return kCarveOk;
  std::span<const uint8_t> db = file.subspan(static_cast<size_t>(request.m_baseOffset));
  size_t pageSize = 0;
  uint64_t pageCount = 0;
  if (!carve::ImageGeometry(db, request.m_pageSize, pageSize, pageCount)) return kCarveOk;

  const int columns =
      request.m_expectedColumns >= 1 ? request.m_expectedColumns : profile->defaultColumns;
  // With no column left to test, every position would pass.
  if (columns <= profile->startColumn) return kCarveOk;

  CPageWalk walk(db, request, *profile, columns, pageSize, pageCount, sink);
  walk.Run();
  return kCarveOk;
}

}  // namespace tarsen
