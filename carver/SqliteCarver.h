// Deleted-row recovery from SQLite files without SQLite: every byte position of every page is
// tested as the start of a record header whose serial types fit a per-table pattern (the carver
// profile). Layout facts come from the public SQLite file-format document. The file is mapped, not
// read, so memory does not grow with the file; no record is decoded from bytes outside its page.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "carver/CarveProfiles.h"  // the profile numbers, kCarveProfile...

namespace tarsen {

// Run results. Anything but kCarveOk means no rows were produced.
inline constexpr int kCarveOk = 0;             // the file was read; rows may be none
inline constexpr int kCarveBadArguments = -1;  // bad option list or page size
inline constexpr int kCarveFileMissing = -3;   // missing or empty file
inline constexpr int kCarveOpenFailed = -4;    // exists but cannot be opened
inline constexpr int kCarveNoMemory = -5;      // the file cannot be mapped
inline constexpr int kCarveNoSuchTable = -6;   // carving by schema: the table is not in the file
inline constexpr int kCarveTableUnsupported = -7;  // carving by schema: WITHOUT ROWID or virtual

// Cell types besides the SQLite serial types 0 to 9.
inline constexpr uint8_t kCellBlob = 12;
inline constexpr uint8_t kCellText = 13;
inline constexpr uint8_t kCellRowId = 255;  // column 0 of a table whose row id is its key

// A blob this long or longer is decoded as this text in place of its bytes.
inline constexpr size_t kCarvedBlobFileSize = 1048576;
inline constexpr const char* kCarvedBlobFileText = "blob File";

// One decoded column value.
struct CarvedCell {
  // Serial type 0..9, kCellBlob, kCellText or kCellRowId.
  uint8_t m_type = 0;
  // Part of the value could not be read (an overflow chain broke, or a newer cell overwrote the
  // end of the record): a text or blob holds the bytes that could be read, any other cell is
  // NULL. A row with a cut cell has m_partial set.
  bool m_cut = false;
  // The value as text: integers in decimal, reals as "%f", "0"/"1" for types 8/9, text and blob
  // bytes unchanged (no character-set conversion), "blob File" for a blob of 1 MiB or more, the row
  // id in decimal ("0" when it was not read back).
  std::string m_text;
  // Raw 64 bits: the integer for types 5 and 6, the IEEE double's bits for 7, a 32-bit integer in
  // the low half for 1..4, 8, 9, and -1 for NULL, blob, text and the row-id cell. Use Int()/Real().
  int64_t m_number = -1;

  // The value as the data sources read integers: full 64 bits for types 5 and 6, the real truncated
  // toward zero for 7 (NaN gives 0, out-of-range values saturate), else the low 32 bits
  // sign-extended.
  int64_t Int() const;
  // The real for type 7, otherwise Int() as a real.
  double Real() const;
};

// Where the record lay in the file.
enum class CarveSource : uint8_t {
  kCell,          // inside an allocated cell of a b-tree page (a live row, or a cell inside one)
  kFreeblock,     // inside a freeblock of a b-tree page
  kUnallocated,   // in the gap between the cell pointers and the cell content of a b-tree page
  kFreelistPage,  // on a page of the free list (trunk or leaf)
  kOtherPage,     // any other page: overflow, pointer map, torn or unknown page, page header area
};

// "cell", "freeblock", "unallocated", "freelist" or "other".
const char* CarveSourceName(CarveSource source);

// How a write-ahead-log frame stands against the log SQLite would replay.
enum class WalFrameState : uint8_t {
  kNone,         // not from a log: the row came from the database file
  kCommitted,    // salts and running checksum hold, and a commit frame at or after it closes it
  kUncommitted,  // salts and checksum hold, but no commit frame follows: a transaction cut short
  kInvalid,      // at or past the first salt or checksum mismatch (frames of an earlier log left
                 // behind by a reset, a torn write) or a frame the file end cuts
};

// "none", "committed", "uncommitted" or "invalid".
const char* WalFrameStateName(WalFrameState state);

// One carved record: cells column 0 first.
struct CarvedRow {
  std::vector<CarvedCell> m_cells;
  int64_t m_rowId = 0;
  bool m_rowIdKnown = false;  // read back from the bytes before the header (profiles 2, 21, 22)
  uint32_t m_page = 0;        // 1-based page the record header was found on
  uint64_t m_offset = 0;      // file offset of the first serial type the header walk read
  CarveSource m_source = CarveSource::kOtherPage;
  // 1-based frame of the write-ahead log the record was found in, 0 when it came from the
  // database file; m_offset is then a file offset into the log and m_page the database page the
  // frame holds an image of.
  uint32_t m_walFrame = 0;
  WalFrameState m_walState = WalFrameState::kNone;
  // Some cells were not all there (see CarvedCell::m_cut): the header survived but the body was
  // overwritten or its overflow chain broke. Such a row is evidence, not a complete record.
  bool m_partial = false;
  // The record's payload spilled to overflow pages (whose chain was followed when the row is
  // not partial).
  bool m_overflow = false;
  // Set instead of m_cells for a sink that formats records itself (CarveRequest::m_rawRows): the
  // serial types, column 0 first, and the body bytes they describe, all there and valid during
  // the call only. A NULL in column m_rawRowIdColumn stands for the row id (kCellRowId).
  bool m_raw = false;
  std::span<const uint64_t> m_rawTypes;
  std::span<const uint8_t> m_rawBody;
  int m_rawRowIdColumn = -1;
};

using CarvedRows = std::vector<CarvedRow>;

// What to carve. Options of the argument list that have no effect are not represented.
struct CarveRequest {
  std::vector<uint32_t> m_pages;  // 1-based; empty carves every page
  int m_profile = 0;              // 0 .. kCarveProfileCount - 1; any other carves nothing
  int m_expectedColumns = 0;      // below 1 takes the profile's default
  int m_pageSize = 0;             // positive overrides the header's page size (512 .. 65536)
  uint64_t m_baseOffset = 0;      // the database starts this many bytes into the file
  FILE* m_debug = nullptr;        // progress lines go here when set
  // Called after each carved page with the pages done and the pages to do; may be empty.
  std::function<void(uint64_t done, uint64_t total)> m_progress;
  // Log carving only: hand over every copy of a row found in the log. By default a row whose
  // cells and row id equal those of a row handed over before in the same run (from the database
  // or an earlier frame) is skipped, since each frame repeats the whole page.
  bool m_keepRepeatedLogRows = false;
  // The sink reads CarvedRow::m_raw rows: a whole record from the database file then comes as its
  // serial types and body instead of decoded cells, which saves the copy of every value for a
  // sink that writes the values out anyway. Rows from a log, and partial rows, are decoded.
  bool m_rawRows = false;
};

// Receives each row as it is found, in page order then position. The row is reused for the next
// one after the call returns; copy what must be kept.
using CarveSink = std::function<void(const CarvedRow&)>;

// Carves the bytes of a whole database file. Never reads outside `file`. Returns kCarveOk (also for
// bytes that are no database at all), or kCarveBadArguments for a page size override out of range.
int CarveBytes(std::span<const uint8_t> file, const CarveRequest& request, const CarveSink& sink);

// Maps `path` read-only and carves it. Returns kCarveOk, kCarveFileMissing, kCarveOpenFailed,
// kCarveNoMemory or kCarveBadArguments. Safe to run on several threads at once.
int CarveFile(const std::filesystem::path& path, const CarveRequest& request,
              const CarveSink& sink);

// One frame of a write-ahead log.
struct WalFrame {
  uint32_t m_number = 0;       // 1-based position in the log
  uint32_t m_page = 0;         // database page the image belongs to (0 in a damaged header)
  uint32_t m_commitSize = 0;   // database size in pages after the commit, 0 on other frames
  uint64_t m_imageOffset = 0;  // file offset of the page image
  uint32_t m_imageLength = 0;  // the page size, less when the file ends inside the image
  WalFrameState m_state = WalFrameState::kInvalid;
};

// What a log's header and frame headers say.
struct WalLog {
  uint32_t m_pageSize = 0;     // 0 when neither the header nor the request gives a usable size
  bool m_headerValid = false;  // magic, format version, page size and header checksum hold
  uint32_t m_checkpoint = 0;   // checkpoint sequence number
  std::vector<WalFrame> m_frames;
};

// Reads the frame layout of the write-ahead log that starts request.m_baseOffset bytes into
// `file` and checks each frame as SQLite does when it replays the log. A positive
// request.m_pageSize overrides the header's page size, so that the frames of a log whose header
// is damaged can still be found. Never reads outside `file`. Returns kCarveOk (also when nothing
// in `file` looks like a log) or kCarveBadArguments for a page size override out of range.
int ReadWalLog(std::span<const uint8_t> file, const CarveRequest& request, WalLog& log);

// Carves the page image of every frame of the log that starts request.m_baseOffset bytes into
// `file`, whatever the frame's state, under the request's profile; rows carry the frame number
// and state. With a page list, only frames of the listed pages, and of the children that any
// version of a listed interior table page names, are carved. Progress counts frames.
int CarveWalBytes(std::span<const uint8_t> file, const CarveRequest& request,
                  const CarveSink& sink);

// Maps `walPath` read-only and carves it as CarveWalBytes does.
int CarveWalFile(const std::filesystem::path& walPath, const CarveRequest& request,
                 const CarveSink& sink);

// Carves the database image `db` and then the log `wal` under one request: the database as
// CarveBytes does, then each frame of the log as CarveWalBytes does, with the children of listed
// interior pages taken from the database and from every frame (request.m_baseOffset applies to
// the database only). Rows from the log that repeat a row handed over before, from the database
// or an earlier frame, are skipped unless the request keeps them. Either span may be empty.
int CarveBytesWithLog(std::span<const uint8_t> db, std::span<const uint8_t> wal,
                      const CarveRequest& request, const CarveSink& sink);

// Maps the database and its write-ahead log read-only and carves them as CarveBytesWithLog does.
// An empty `walPath` takes "<dbPath>-wal" when that file exists; a missing or empty log carves the
// database alone, and a missing or empty database with a log carves the log alone (before the
// first checkpoint a database may be all log). A log that exists but cannot be opened or mapped
// gives its status and nothing is carved.
int CarveFileWithLog(const std::filesystem::path& dbPath, const std::filesystem::path& walPath,
                     const CarveRequest& request, const CarveSink& sink);

// The data sources' call: carves `dbPath` with the profile's options left at their defaults and
// appends the rows found to `rows` (the caller empties it first when it wants only this run).
// Pages are 1-based; an empty list carves the whole file; a listed interior table page brings its
// child pages along. `expectedColumns` below 1 selects the profile's default column count.
int CarveDeletedRows(const std::vector<uint32_t>& pages, int profile,
                     const std::filesystem::path& dbPath, int expectedColumns, CarvedRows& rows);

// CarveDeletedRows for a database together with its write-ahead log (see CarveFileWithLog).
int CarveDeletedRowsWithLog(const std::vector<uint32_t>& pages, int profile,
                            const std::filesystem::path& dbPath,
                            const std::filesystem::path& walPath, int expectedColumns,
                            CarvedRows& rows);

// The same with the carver's option list ("-i PATH", "-d", "--page-size=N", ...). Unknown options,
// "-h", "-V", "--help", "--version", a missing "-i" or a malformed number give kCarveBadArguments.
// "-d" writes progress lines to standard error.
int CarveDeletedRowsWithOptions(const std::vector<uint32_t>& pages, int profile,
                                const std::vector<std::string>& options, int expectedColumns,
                                CarvedRows& rows);

// Parses the option list into `request` (page size, debug) and `path`. Returns kCarveOk or
// kCarveBadArguments.
int ParseCarveOptions(const std::vector<std::string>& options, CarveRequest& request,
                      std::filesystem::path& path);

// The profile's default column count, or 0 for a profile outside 0 .. kCarveProfileCount - 1.
int CarveDefaultColumns(int profile);

// Decodes one column value from its serial type and its body bytes (`bytes` holds exactly the
// column's length). With `dropZeroText` a text containing a 0 byte gives false and no cell.
bool DecodeCarvedCell(uint64_t serialType, std::span<const uint8_t> bytes, bool dropZeroText,
                      CarvedCell& cell);

}  // namespace tarsen
