// `tarsen carve`: carves one database file, and then its write-ahead log, and prints each row as a
// JSON object on its own line, so that a database can be checked by hand and recovery quality
// measured by scripts. Standard output carries only rows; messages and progress go to standard
// error.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "carver/SqliteCarver.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"

namespace tarsen::cli {
namespace {

const char kUsage[] =
    "Usage: tarsen carve DB --profile N [--columns C] [--pages 1,5,...] [--page-size P]\n"
    "                       [--offset BYTES] [--wal LOG | --no-wal] [--all-frames] [--debug]\n"
    "\n"
    "Prints every row found under carver profile N (0-22) as one JSON object per line:\n"
    "  {\"cells\":[...],\"rowid\":..,\"page\":..,\"offset\":..,\"source\":\"...\"}\n"
    "The database's write-ahead log (DB-wal beside it, or LOG) is carved after the database;\n"
    "rows found in it add \"wal_frame\":N (1-based frame), \"wal_valid\":true|false (whether\n"
    "SQLite would replay the frame) and \"wal_state\":\"committed|uncommitted|invalid\"; their\n"
    "offset is then an offset into the log and page the database page the frame holds.\n"
    "Cells, column 0 first: integer -> number, real -> {\"real\":x}, text -> string (or\n"
    "{\"text_hex\":\"..\"} when not UTF-8), blob -> {\"blob\":\"<hex>\"}, NULL -> null, the "
    "row-id\n"
    "cell -> its number or null when unknown. page is 1-based; offset is the file offset of the\n"
    "record header's first tested serial type; source is cell, freeblock, unallocated, freelist\n"
    "or other.\n"
    "  --columns C     column count of the table (default: the profile's)\n"
    "  --pages LIST    carve only these pages (and the children of listed interior pages)\n"
    "  --page-size P   use P instead of the page size in the file header (512-65536)\n"
    "  --offset BYTES  the database starts this many bytes into the file\n"
    "  --wal LOG       carve LOG as the database's write-ahead log\n"
    "  --no-wal        carve the database file only\n"
    "  --all-frames    also print the copies of a row that later frames of the log repeat\n"
    "  --debug         page-by-page progress lines on standard error\n";

bool ParseNumber(const std::string& text, long long& value) {
  const char* last = text.data() + text.size();
  auto result = std::from_chars(text.data(), last, value);
  return !text.empty() && result.ec == std::errc() && result.ptr == last;
}

bool ParsePageList(const std::string& text, std::vector<uint32_t>& pages) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    long long page = 0;
    if (!ParseNumber(item, page) || page < 1 || page > 0xffffffffLL) return false;
    pages.push_back(static_cast<uint32_t>(page));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !pages.empty();
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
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

void AppendHex(std::string& out, const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
}

void AppendReal(std::string& out, double value) {
  // JSON has no NaN or infinity; keep them readable as strings.
  if (std::isnan(value)) {
    out += "\"NaN\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    char digits[32];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
  }
}

void AppendCell(std::string& out, const CarvedCell& cell, const CarvedRow& row) {
  switch (cell.m_type) {
    case kCellRowId:
      if (row.m_rowIdKnown)
        out += std::to_string(row.m_rowId);
      else
        out += "null";
      return;
    case 0:
      out += "null";
      return;
    case 7:
      out += "{\"real\":";
      AppendReal(out, cell.Real());
      out += '}';
      return;
    case kCellBlob:
      out += "{\"blob\":\"";
      AppendHex(out, cell.m_text);
      out += "\"}";
      return;
    case kCellText:
      if (IsUtf8(cell.m_text)) {
        out += nlohmann::json(cell.m_text).dump();
      } else {
        out += "{\"text_hex\":\"";
        AppendHex(out, cell.m_text);
        out += "\"}";
      }
      return;
    default:
      out += std::to_string(cell.Int());
  }
}

struct Options {
  std::vector<std::string> paths;
  int profile = -1;
  int columns = 0;
  std::string pages;
  int pageSize = 0;
  long long offset = 0;
  std::string wal;
  bool noWal = false;
  bool allFrames = false;
  bool debug = false;
};

int RunCarve(const Options& options) {
  if (options.paths.size() > 1) return UsageError("carve", "more than one database given");
  if (options.paths.empty()) return UsageError("carve", "give the database to carve");
  if (options.profile < 0 || options.profile >= kCarveProfileCount) {
    return UsageError(
        "carve", "--profile needs a number from 0 to " + std::to_string(kCarveProfileCount - 1));
  }
  const std::string& path = options.paths.front();
  const std::string& walPath = options.wal;
  const bool noWal = options.noWal;
  CarveRequest request;
  request.m_profile = options.profile;
  request.m_expectedColumns = options.columns;
  request.m_pageSize = options.pageSize;
  request.m_baseOffset = static_cast<uint64_t>(options.offset);
  request.m_keepRepeatedLogRows = options.allFrames;
  if (options.debug) request.m_debug = stderr;
  if (!options.pages.empty() && !ParsePageList(options.pages, request.m_pages)) {
    return UsageError("carve", "--pages needs page numbers like 1,5,9");
  }
  if (noWal && !walPath.empty()) {
    std::fputs("tarsen carve: --wal and --no-wal exclude each other\n", stderr);
    return 2;
  }
  std::error_code error;
  if (!walPath.empty() && !std::filesystem::exists(walPath, error)) {
    std::fprintf(stderr, "tarsen carve: the log %s is missing\n", walPath.c_str());
    return 1;
  }

  const bool showProgress = isatty(STDERR_FILENO) && !request.m_debug;
  int lastPercent = -1;
  const char* phase = "carving";
  if (showProgress) {
    request.m_progress = [&](uint64_t done, uint64_t total) {
      int percent = total ? static_cast<int>(done * 100 / total) : 100;
      // The log's frames are counted afresh after the database's pages.
      if (percent < lastPercent) phase = "carving the log";
      if (percent != lastPercent) {
        lastPercent = percent;
        std::fprintf(stderr, "\r%s: %3d%%", phase, percent);
      }
    };
  }

  uint64_t count = 0;
  uint64_t fromLog = 0;
  std::string line;
  auto print = [&](const CarvedRow& row) {
    line.clear();
    line += "{\"cells\":[";
    for (size_t c = 0; c < row.m_cells.size(); ++c) {
      if (c) line += ',';
      AppendCell(line, row.m_cells[c], row);
    }
    line += "],\"rowid\":";
    line += row.m_rowIdKnown ? std::to_string(row.m_rowId) : "null";
    line += ",\"page\":" + std::to_string(row.m_page);
    line += ",\"offset\":" + std::to_string(row.m_offset);
    line += ",\"source\":\"";
    line += CarveSourceName(row.m_source);
    line += '"';
    if (row.m_walFrame != 0) {
      line += ",\"wal_frame\":" + std::to_string(row.m_walFrame);
      line += row.m_walState == WalFrameState::kCommitted ? ",\"wal_valid\":true"
                                                          : ",\"wal_valid\":false";
      line += ",\"wal_state\":\"";
      line += WalFrameStateName(row.m_walState);
      line += '"';
      ++fromLog;
    }
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    ++count;
  };
  int status =
      noWal ? CarveFile(path, request, print) : CarveFileWithLog(path, walPath, request, print);
  if (showProgress) std::fputs("\r", stderr);
  if (std::fflush(stdout) != 0) {
    std::fputs("tarsen carve: cannot write the rows to standard output\n", stderr);
    return 1;
  }
  switch (status) {
    case kCarveOk:
      std::fprintf(stderr,
                   "tarsen carve: %llu rows from %s (profile %d), %llu of them from its log\n",
                   static_cast<unsigned long long>(count), path.c_str(), request.m_profile,
                   static_cast<unsigned long long>(fromLog));
      return 0;
    case kCarveFileMissing:
      std::fprintf(stderr, "tarsen carve: %s is missing or empty\n", path.c_str());
      return 1;
    case kCarveOpenFailed:
      std::fprintf(stderr, "tarsen carve: cannot open %s or its log\n", path.c_str());
      return 1;
    case kCarveNoMemory:
      std::fprintf(stderr, "tarsen carve: cannot map %s or its log into memory\n", path.c_str());
      return 1;
    default:
      std::fprintf(stderr, "tarsen carve: bad arguments (status %d)\n", status);
      return 2;
  }
}

std::function<int()> Declare(CLI::App& app) {
  auto options = std::make_shared<Options>();
  app.add_option("DB", options->paths);
  app.add_option("--profile", options->profile);
  app.add_option("--columns", options->columns)->check(CLI::Range(1, 32767));
  app.add_option("--pages", options->pages);
  app.add_option("--page-size", options->pageSize)->check(CLI::Range(512, 65536));
  app.add_option("--offset", options->offset)->check(CLI::NonNegativeNumber);
  app.add_option("--wal", options->wal);
  app.add_flag("--no-wal", options->noWal);
  app.add_flag("--all-frames", options->allFrames);
  app.add_flag("-d,--debug", options->debug);
  return [options] { return RunCarve(*options); };
}

const CommandRegistrar kRegistrar({"carve", "print deleted (and live) rows carved from a database",
                                   kUsage, Declare, 60});

}  // namespace
}  // namespace tarsen::cli
