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
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "carver/CarveOutput.h"
#include "carver/SqliteCarver.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/CppSQLite3.h"
#include "sources/common/SourceKit.h"

namespace tarsen::cli {
namespace {

const char kUsage[] =
    "Usage: tarsen carve DB --profile N [--columns C] [--pages 1,5,...] [--page-size P]\n"
    "                       [--offset BYTES] [--wal LOG | --no-wal] [--all-frames] [--debug]\n"
    "       tarsen carve DB (--table NAME ... | --all-tables) [--page-size P] [--offset BYTES]\n"
    "                       [--wal LOG | --no-wal]\n"
    "\n"
    "Prints every row found under carver profile N (0-23) as one JSON object per line:\n"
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
    "  --columns C     column count of the table (default: the count the file's own schema\n"
    "                  gives for the profile's table, else the profile's)\n"
    "  --pages LIST    carve only these pages (and the children of listed interior pages)\n"
    "  --page-size P   use P instead of the page size in the file header (512-65536)\n"
    "  --offset BYTES  the database starts this many bytes into the file\n"
    "  --wal LOG       carve LOG as the database's write-ahead log\n"
    "  --no-wal        carve the database file only\n"
    "  --all-frames    also print the copies of a row that later frames of the log repeat\n"
    "  --debug         page-by-page progress lines on standard error\n"
    "  --table NAME    carve the table NAME by its own CREATE TABLE statement instead of a\n"
    "                  profile (a dropped table too, when its schema row is still in the file);\n"
    "                  may be given more than once. Rows name their table first:\n"
    "                  {\"table\":\"NAME\",\"cells\":[...],...}\n"
    "                  The log is read as with --profile: its tables, rules and live rows are\n"
    "                  those of the database SQLite would read, and rows of its frames that are\n"
    "                  not live are printed with their frame.\n"
    "  --all-tables    carve every table, live and dropped, by its own statement\n"
    "Rows whose body was partly overwritten, or whose overflow chain broke, add \"partial\":true;\n"
    "their unreadable cells are {\"cut\":what was read}. Rows spilled to overflow pages add\n"
    "\"overflow\":true.\n"
    "Profiles by table:\n"
    "   0 QQ full-text index              12 Calendar.sqlitedb CalendarItem\n"
    "   1 WeChat full-text content        13 WeChat Friend (userName first)\n"
    "   2 WeChat full-text user ids       14-16 NoteStore ZICCLOUDSYNCINGOBJECT (iOS 10-16)\n"
    "   3 QQ one-to-one messages          17 WhatsApp ZWAMESSAGE\n"
    "   4 QQ group messages               18 WeChat Friend (userName last)\n"
    "   5 notes.sqlite ZNOTEBODY          21 Safari history_items\n"
    "   7 AddressBook search content      22 AddressBook ABPerson\n"
    "   8 sms.db message                  23 NoteStore ZICCLOUDSYNCINGOBJECT (iOS 17)\n"
    "   9 CallHistory ZCALLRECORD         6, 11, 19, 20: kept for old tools, no table\n"
    "  10 Safari history_visits\n";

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

// The table each profile was made for, as the phone's schema names it; null for the profiles no
// source uses.
const char* ProfileTable(int profile) {
  switch (profile) {
    case kCarveProfileContactSearch:
      return "ABPersonFullTextSearch_content";
    case kCarveProfileMessage:
      return "message";
    case kCarveProfileCallHistory:
      return "ZCALLRECORD";
    case kCarveProfileSafariVisit:
      return "history_visits";
    case kCarveProfileCalendarItem:
      return "CalendarItem";
    case kCarveProfileWhatsAppMessage:
      return "ZWAMESSAGE";
    case kCarveProfileSafariHistoryItem:
      return "history_items";
    case kCarveProfileContact:
      return "ABPerson";
    case kCarveProfileNoteStore201:
      return "ZICCLOUDSYNCINGOBJECT";
  }
  return nullptr;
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
  std::vector<std::string> tables;
  bool allTables = false;
};

int RunCarve(const Options& options) {
  if (options.paths.size() > 1) return UsageError("carve", "more than one database given");
  if (options.paths.empty()) return UsageError("carve", "give the database to carve");
  const bool byTable = !options.tables.empty() || options.allTables;
  if (byTable) {
    if (options.profile >= 0 || (!options.tables.empty() && options.allTables)) {
      return UsageError("carve", "give one of --profile, --table and --all-tables");
    }
    if (options.allFrames || !options.pages.empty()) {
      return UsageError("carve", "--all-frames and --pages go with --profile only");
    }
    if (options.noWal && !options.wal.empty()) {
      return UsageError("carve", "--wal and --no-wal exclude each other");
    }
    std::error_code error;
    if (!options.wal.empty() && !std::filesystem::exists(options.wal, error)) {
      std::fprintf(stderr, "tarsen carve: the log %s is missing\n", options.wal.c_str());
      return 1;
    }
    CarveRequest request;
    request.m_pageSize = options.pageSize;
    request.m_baseOffset = static_cast<uint64_t>(options.offset);
    if (options.debug) request.m_debug = stderr;
    TableLogChoice log;
    log.m_read = !options.noWal;
    log.m_path = options.wal;
    return CarveTablesToJson(options.paths.front(), options.tables, request, stdout, stderr, log);
  }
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
  request.m_rawRows = true;  // the writer formats records straight from the file
  if (options.debug) request.m_debug = stderr;
  if (!options.pages.empty() && !ParsePageList(options.pages, request.m_pages)) {
    return UsageError("carve", "--pages needs page numbers like 1,5,9");
  }
  if (noWal && !walPath.empty()) {
    std::fputs("tarsen carve: --wal and --no-wal exclude each other\n", stderr);
    return 2;
  }
  // A file without the SQLite header is no database: carving it would only print "0 rows" as if
  // it had been read. A database whose header was wiped is carved when its page size is given.
  if (options.pageSize == 0) {
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.seekg(options.offset);
    in.read(header, sizeof header);
    const std::streamsize got = in.gcount();
    // An empty or missing file is said so by the carver itself.
    if (got > 0 &&
        (got < 16 || std::string_view(header, 16) != std::string_view("SQLite format 3\0", 16))) {
      return Fail("carve", "not an SQLite database: " + path +
                               " (no SQLite header; give --page-size P to carve its pages anyway)");
    }
  }
  // Without --columns, the table's own schema tells how many columns its rows have; the profile's
  // default only fits one iOS generation (contacts: 47, while phones write 34 or 51).
  if (request.m_expectedColumns < 1 && options.offset == 0) {
    if (const char* table = ProfileTable(options.profile)) {
      try {
        CppSQLite3DB db;
        db.OpenDatabase(path.c_str(), walPath);
        const int columns = CTableColumns(db, table).Count();
        if (columns > 0) request.m_expectedColumns = columns;
      } catch (const CppSQLite3Exception&) {
        // A schema that cannot be read leaves the profile's default.
      }
    }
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

  CCarveJsonWriter writer(stdout);
  auto print = [&](const CarvedRow& row) { writer.Write(row); };
  int status =
      noWal ? CarveFile(path, request, print) : CarveFileWithLog(path, walPath, request, print);
  if (showProgress) std::fputs("\r", stderr);
  if (!writer.Flush()) {
    std::fputs("tarsen carve: cannot write the rows to standard output\n", stderr);
    return 1;
  }
  const uint64_t count = writer.Rows();
  const uint64_t fromLog = writer.RowsFromLog();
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
  app.add_option("--table", options->tables)->allow_extra_args(false);
  app.add_flag("--all-tables", options->allTables);
  return [options] { return RunCarve(*options); };
}

const CommandRegistrar kRegistrar({"carve", "print deleted (and live) rows carved from a database",
                                   kUsage, Declare, 60});

}  // namespace
}  // namespace tarsen::cli
