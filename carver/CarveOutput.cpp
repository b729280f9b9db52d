// JSON lines for carved rows. Each row is written straight into a buffer with room reserved for
// its worst case, so no append checks its capacity; numbers are formatted with to_chars, text is
// checked for strict UTF-8 and escaped while it is copied; the buffer goes out in large writes.
#include "carver/CarveOutput.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>

#include "carver/CarveProfiles.h"
#include "carver/SchemaCarver.h"

namespace tarsen {
namespace {

constexpr size_t kFlushAt = 1 << 20;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const char* text, size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  // Most text is ASCII; test eight bytes at a time for a high bit.
  while (i + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      length = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + length > n) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

// Whether `word` may hold a byte that is escaped: below 0x20, '"' or '\\'. Tests eight bytes at
// once; a borrow may report a word that holds none, which only costs a byte-wise look. Bytes with
// the high bit set are copied as they stand (the text was checked to be UTF-8).
inline bool WordNeedsCare(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto hasBelow = [](uint64_t v, uint64_t n) { return (v - kOnes * n) & ~v & kHigh; };
  return (hasBelow(word, 0x20) | hasBelow(word ^ (kOnes * '"'), 1) |
          hasBelow(word ^ (kOnes * '\\'), 1)) != 0;
}

char* PutText(char* out, const char* text, size_t n) {
  std::memcpy(out, text, n);
  return out + n;
}

template <size_t N>
char* Put(char* out, const char (&literal)[N]) {
  return PutText(out, literal, N - 1);
}

char* PutInt(char* out, int64_t value) {
  // 20 digits and a sign always fit the room reserved for a cell.
  return std::to_chars(out, out + 24, value).ptr;
}

char* PutHex(char* out, std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 15];
  }
  return out;
}

// A JSON string of UTF-8 text: runs of plain bytes are copied eight at a time.
char* PutString(char* out, const char* p, size_t n) {
  *out++ = '"';
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (WordNeedsCare(word)) break;
      std::memcpy(out, &word, 8);
      out += 8;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(p[i++]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      *out++ = static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '"':
        out = Put(out, "\\\"");
        break;
      case '\\':
        out = Put(out, "\\\\");
        break;
      case '\n':
        out = Put(out, "\\n");
        break;
      case '\r':
        out = Put(out, "\\r");
        break;
      case '\t':
        out = Put(out, "\\t");
        break;
      default: {
        static const char kDigits[] = "0123456789abcdef";
        const char escape[6] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 15]};
        out = PutText(out, escape, sizeof escape);
      }
    }
  }
  *out++ = '"';
  return out;
}

char* PutReal(char* out, double value) {
  out = Put(out, "{\"real\":");
  // JSON has no NaN or infinity; keep them readable as strings.
  if (std::isnan(value)) {
    out = Put(out, "\"NaN\"");
  } else if (std::isinf(value)) {
    out = value > 0 ? Put(out, "\"Infinity\"") : Put(out, "\"-Infinity\"");
  } else {
    out = std::to_chars(out, out + 32, value).ptr;
  }
  *out++ = '}';
  return out;
}

char* PutBlob(char* out, std::string_view bytes) {
  out = Put(out, "{\"blob\":\"");
  out = PutHex(out, bytes);
  return Put(out, "\"}");
}

// A text as a JSON string, or as its bytes in hex when it is not UTF-8.
char* PutText(char* out, std::string_view text) {
  if (IsUtf8(text.data(), text.size())) return PutString(out, text.data(), text.size());
  out = Put(out, "{\"text_hex\":\"");
  out = PutHex(out, text);
  return Put(out, "\"}");
}

// One column of a raw record, as the decoded cell would be written.
char* PutRawValue(char* out, uint64_t type, std::span<const uint8_t> bytes, bool isRowId,
                  const CarvedRow& row) {
  if (isRowId) return row.m_rowIdKnown ? PutInt(out, row.m_rowId) : Put(out, "null");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  switch (type) {
    case 0:
      return Put(out, "null");
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return PutInt(out, carve::SignedBigEndianBytes(bytes));
    case 7:
      return PutReal(out, std::bit_cast<double>(carve::BigEndianBytes(bytes)));
    case 8:
      return Put(out, "0");
    case 9:
      return Put(out, "1");
    default:
      if (type & 1) return PutText(out, text);
      // A decoded blob of 1 MiB or more holds this text in place of its bytes.
      return PutBlob(
          out, bytes.size() >= kCarvedBlobFileSize ? std::string_view(kCarvedBlobFileText) : text);
  }
}

// Room one cell may take: a text escaped as \u00XX is six bytes a byte, a blob two, and the
// wrappers ({"cut":{"text_hex":"..."}}) and numbers fit in the constant.
size_t CellRoom(const CarvedCell& cell) { return 6 * cell.m_text.size() + 64; }

}  // namespace

CCarveJsonWriter::CCarveJsonWriter(FILE* out) : m_out(out) { m_buffer.resize(kFlushAt + 65536); }

CCarveJsonWriter::~CCarveJsonWriter() { Flush(); }

bool CCarveJsonWriter::Flush() {
  if (m_used != 0 && !m_failed) {
    if (std::fwrite(m_buffer.data(), 1, m_used, m_out) != m_used) m_failed = true;
  }
  m_used = 0;
  if (!m_failed && std::fflush(m_out) != 0) m_failed = true;
  return !m_failed;
}

char* CCarveJsonWriter::Room(size_t bytes) {
  if (m_buffer.size() - m_used < bytes)
    m_buffer.resize(std::max(2 * m_buffer.size(), m_used + bytes));
  return m_buffer.data() + m_used;
}

char* CCarveJsonWriter::PutValue(char* out, const CarvedCell& cell, const CarvedRow& row) {
  switch (cell.m_type) {
    case kCellRowId:
      return row.m_rowIdKnown ? PutInt(out, row.m_rowId) : Put(out, "null");
    case 0:
      return Put(out, "null");
    case 7:
      return PutReal(out, cell.Real());
    case kCellBlob:
      return PutBlob(out, cell.m_text);
    case kCellText:
      return PutText(out, cell.m_text);
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
      // The cell's text is already the integer in decimal.
      return PutText(out, cell.m_text.data(), cell.m_text.size());
    default:
      return PutInt(out, cell.Int());
  }
}

void CCarveJsonWriter::Write(const CarvedRow& row, const std::string* table) {
  size_t room = 512 + (table ? 6 * table->size() : 0);
  if (row.m_raw)
    room += 6 * row.m_rawBody.size() + 64 * row.m_rawTypes.size();
  else
    for (const CarvedCell& cell : row.m_cells) room += CellRoom(cell);
  char* const begin = Room(room);
  char* out = begin;
  *out++ = '{';
  if (table) {
    out = Put(out, "\"table\":");
    out = PutString(out, table->data(), table->size());
    *out++ = ',';
  }
  out = Put(out, "\"cells\":[");
  if (row.m_raw) {
    size_t at = 0;
    for (size_t c = 0; c < row.m_rawTypes.size(); ++c) {
      const uint64_t type = row.m_rawTypes[c];
      const size_t length = static_cast<size_t>(carve::SerialTypeLength(type));
      if (c) *out++ = ',';
      out = PutRawValue(out, type, row.m_rawBody.subspan(at, length),
                        static_cast<int>(c) == row.m_rawRowIdColumn && type == 0, row);
      at += length;
    }
  }
  for (size_t c = 0; !row.m_raw && c < row.m_cells.size(); ++c) {
    const CarvedCell& cell = row.m_cells[c];
    if (c) *out++ = ',';
    if (cell.m_cut) {
      out = Put(out, "{\"cut\":");
      out = PutValue(out, cell, row);
      *out++ = '}';
    } else {
      out = PutValue(out, cell, row);
    }
  }
  out = Put(out, "],\"rowid\":");
  out = row.m_rowIdKnown ? PutInt(out, row.m_rowId) : Put(out, "null");
  out = Put(out, ",\"page\":");
  out = PutInt(out, row.m_page);
  out = Put(out, ",\"offset\":");
  out = PutInt(out, static_cast<int64_t>(row.m_offset));
  out = Put(out, ",\"source\":\"");
  const char* source = CarveSourceName(row.m_source);
  out = PutText(out, source, std::strlen(source));
  *out++ = '"';
  if (row.m_walFrame != 0) {
    out = Put(out, ",\"wal_frame\":");
    out = PutInt(out, row.m_walFrame);
    out = row.m_walState == WalFrameState::kCommitted ? Put(out, ",\"wal_valid\":true")
                                                      : Put(out, ",\"wal_valid\":false");
    out = Put(out, ",\"wal_state\":\"");
    const char* state = WalFrameStateName(row.m_walState);
    out = PutText(out, state, std::strlen(state));
    *out++ = '"';
    ++m_rowsFromLog;
  }
  if (row.m_overflow) out = Put(out, ",\"overflow\":true");
  if (row.m_partial) {
    out = Put(out, ",\"partial\":true");
    ++m_partialRows;
  }
  out = Put(out, "}\n");
  ++m_rows;
  m_used += static_cast<size_t>(out - begin);
  if (m_used >= kFlushAt && !m_failed) {
    if (std::fwrite(m_buffer.data(), 1, m_used, m_out) != m_used) m_failed = true;
    m_used = 0;
  }
}

int CarveTablesToJson(const std::filesystem::path& db, const std::vector<std::string>& tables,
                      const CarveRequest& request, FILE* out, FILE* err,
                      const TableLogChoice& log) {
  TableCarveRequest tableRequest;
  tableRequest.m_request = request;
  tableRequest.m_tables = tables;
  CCarveJsonWriter writer(out);
  std::string message;
  const TableRowSink write = [&](const CarveTable& table, const CarvedRow& row) {
    writer.Write(row, &table.m_name);
  };
  const int status = log.m_read
                         ? CarveTablesFileWithLog(db, log.m_path, tableRequest, write, message)
                         : CarveTablesFile(db, tableRequest, write, message);
  const bool written = writer.Flush();
  if (!message.empty()) {
    // One line per table passed over; a refusal of a named table is the whole message.
    std::string text = message;
    if (text.back() == '\n') text.pop_back();
    std::fprintf(err, "tarsen carve: %s\n", text.c_str());
  }
  if (!written) {
    std::fputs("tarsen carve: cannot write the rows to standard output\n", err);
    return 1;
  }
  switch (status) {
    case kCarveOk: {
      std::fprintf(err,
                   "tarsen carve: %llu rows from %s by table schema, %llu of them partial, %llu "
                   "of them from its log\n",
                   static_cast<unsigned long long>(writer.Rows()), db.c_str(),
                   static_cast<unsigned long long>(writer.PartialRows()),
                   static_cast<unsigned long long>(writer.RowsFromLog()));
      std::error_code error;
      std::filesystem::path walPath = db;
      walPath += "-wal";
      if (!log.m_read && std::filesystem::file_size(walPath, error) > 0 && !error)
        std::fprintf(err, "tarsen carve: the write-ahead log %s was not read (--no-wal)\n",
                     walPath.c_str());
      return 0;
    }
    case kCarveFileMissing:
      std::fprintf(err, "tarsen carve: %s is missing or empty\n", db.c_str());
      return 1;
    case kCarveOpenFailed:
      std::fprintf(err, "tarsen carve: cannot open %s or its log\n", db.c_str());
      return 1;
    case kCarveNoMemory:
      std::fprintf(err, "tarsen carve: cannot map %s or its log into memory\n", db.c_str());
      return 1;
    default:
      return 2;
  }
}

}  // namespace tarsen
