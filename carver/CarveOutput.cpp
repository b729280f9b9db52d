// JSON lines for carved rows. Numbers are formatted with to_chars into the buffer; text is checked
// for strict UTF-8 and escaped in place; the buffer goes out in large writes.
#include "carver/CarveOutput.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include "carver/SchemaCarver.h"

namespace tarsen {
namespace {

constexpr size_t kFlushAt = 1 << 20;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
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

}  // namespace

CCarveJsonWriter::CCarveJsonWriter(FILE* out) : m_out(out) { m_buffer.reserve(kFlushAt + 4096); }

CCarveJsonWriter::~CCarveJsonWriter() { Flush(); }

bool CCarveJsonWriter::Flush() {
  if (!m_buffer.empty() && !m_failed) {
    if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_out) != m_buffer.size()) m_failed = true;
  }
  m_buffer.clear();
  if (!m_failed && std::fflush(m_out) != 0) m_failed = true;
  return !m_failed;
}

void CCarveJsonWriter::AppendInt(int64_t value) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  m_buffer.append(digits, result.ptr);
}

void CCarveJsonWriter::AppendHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  const size_t at = m_buffer.size();
  m_buffer.resize(at + 2 * bytes.size());
  char* out = m_buffer.data() + at;
  for (unsigned char b : bytes) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 15];
  }
}

void CCarveJsonWriter::AppendString(const std::string& text) {
  m_buffer += '"';
  const char* p = text.data();
  const size_t n = text.size();
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    m_buffer.append(p + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        m_buffer += "\\\"";
        break;
      case '\\':
        m_buffer += "\\\\";
        break;
      case '\n':
        m_buffer += "\\n";
        break;
      case '\r':
        m_buffer += "\\r";
        break;
      case '\t':
        m_buffer += "\\t";
        break;
      default: {
        static const char kDigits[] = "0123456789abcdef";
        const char escape[6] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 15]};
        m_buffer.append(escape, sizeof escape);
      }
    }
  }
  m_buffer.append(p + run, n - run);
  m_buffer += '"';
}

void CCarveJsonWriter::AppendValue(const CarvedCell& cell, const CarvedRow& row) {
  switch (cell.m_type) {
    case kCellRowId:
      if (row.m_rowIdKnown)
        AppendInt(row.m_rowId);
      else
        m_buffer += "null";
      return;
    case 0:
      m_buffer += "null";
      return;
    case 7: {
      m_buffer += "{\"real\":";
      const double value = cell.Real();
      // JSON has no NaN or infinity; keep them readable as strings.
      if (std::isnan(value)) {
        m_buffer += "\"NaN\"";
      } else if (std::isinf(value)) {
        m_buffer += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      } else {
        char digits[32];
        auto result = std::to_chars(digits, digits + sizeof digits, value);
        m_buffer.append(digits, result.ptr);
      }
      m_buffer += '}';
      return;
    }
    case kCellBlob:
      m_buffer += "{\"blob\":\"";
      AppendHex(cell.m_text);
      m_buffer += "\"}";
      return;
    case kCellText:
      if (IsUtf8(cell.m_text)) {
        AppendString(cell.m_text);
      } else {
        m_buffer += "{\"text_hex\":\"";
        AppendHex(cell.m_text);
        m_buffer += "\"}";
      }
      return;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
      // The cell's text is already the integer in decimal.
      m_buffer += cell.m_text;
      return;
    default:
      AppendInt(cell.Int());
  }
}

void CCarveJsonWriter::AppendCell(const CarvedCell& cell, const CarvedRow& row) {
  if (!cell.m_cut) {
    AppendValue(cell, row);
    return;
  }
  m_buffer += "{\"cut\":";
  AppendValue(cell, row);
  m_buffer += '}';
}

void CCarveJsonWriter::Write(const CarvedRow& row, const std::string* table) {
  m_buffer += '{';
  if (table) {
    m_buffer += "\"table\":";
    AppendString(*table);
    m_buffer += ',';
  }
  m_buffer += "\"cells\":[";
  for (size_t c = 0; c < row.m_cells.size(); ++c) {
    if (c) m_buffer += ',';
    AppendCell(row.m_cells[c], row);
  }
  m_buffer += "],\"rowid\":";
  if (row.m_rowIdKnown)
    AppendInt(row.m_rowId);
  else
    m_buffer += "null";
  m_buffer += ",\"page\":";
  AppendInt(row.m_page);
  m_buffer += ",\"offset\":";
  AppendInt(static_cast<int64_t>(row.m_offset));
  m_buffer += ",\"source\":\"";
  m_buffer += CarveSourceName(row.m_source);
  m_buffer += '"';
  if (row.m_walFrame != 0) {
    m_buffer += ",\"wal_frame\":";
    AppendInt(row.m_walFrame);
    m_buffer += row.m_walState == WalFrameState::kCommitted ? ",\"wal_valid\":true"
                                                            : ",\"wal_valid\":false";
    m_buffer += ",\"wal_state\":\"";
    m_buffer += WalFrameStateName(row.m_walState);
    m_buffer += '"';
    ++m_rowsFromLog;
  }
  if (row.m_overflow) m_buffer += ",\"overflow\":true";
  if (row.m_partial) {
    m_buffer += ",\"partial\":true";
    ++m_partialRows;
  }
  m_buffer += "}\n";
  ++m_rows;
  if (m_buffer.size() >= kFlushAt && !m_failed) {
    if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_out) != m_buffer.size()) m_failed = true;
    m_buffer.clear();
  }
}

int CarveTablesToJson(const std::filesystem::path& db, const std::vector<std::string>& tables,
                      const CarveRequest& request, FILE* out, FILE* err) {
  TableCarveRequest tableRequest;
  tableRequest.m_request = request;
  tableRequest.m_tables = tables;
  CCarveJsonWriter writer(out);
  std::string message;
  const int status = CarveTablesFile(
      db, tableRequest,
      [&](const CarveTable& table, const CarvedRow& row) { writer.Write(row, &table.m_name); },
      message);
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
      std::fprintf(err, "tarsen carve: %llu rows from %s by table schema, %llu of them partial\n",
                   static_cast<unsigned long long>(writer.Rows()), db.c_str(),
                   static_cast<unsigned long long>(writer.PartialRows()));
      std::error_code error;
      std::filesystem::path log = db;
      log += "-wal";
      if (std::filesystem::file_size(log, error) > 0 && !error)
        std::fprintf(err,
                     "tarsen carve: the write-ahead log %s was not read; carving by table reads "
                     "the database file only (carve the log with --profile)\n",
                     log.c_str());
      return 0;
    }
    case kCarveFileMissing:
      std::fprintf(err, "tarsen carve: %s is missing or empty\n", db.c_str());
      return 1;
    case kCarveOpenFailed:
      std::fprintf(err, "tarsen carve: cannot open %s\n", db.c_str());
      return 1;
    case kCarveNoMemory:
      std::fprintf(err, "tarsen carve: cannot map %s into memory\n", db.c_str());
      return 1;
    default:
      return 2;
  }
}

}  // namespace tarsen
