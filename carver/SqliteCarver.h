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

namespace tarsen {

// Carver profiles: which table a run looks for. The numbers are shared with every data source.
inline constexpr int kCarveProfileQqFullText = 0;
inline constexpr int kCarveProfileWxFullTextContent = 1;
inline constexpr int kCarveProfileWxFullTextUserId = 2;
inline constexpr int kCarveProfileQqC2cMessage = 3;
inline constexpr int kCarveProfileQqTroopMessage = 4;
inline constexpr int kCarveProfileNotes = 5;  // notes.sqlite
inline constexpr int kCarveProfileUnused6 = 6;
inline constexpr int kCarveProfileContactSearch = 7;  // AddressBook search rows, second pass
inline constexpr int kCarveProfileMessage = 8;        // sms.db message
inline constexpr int kCarveProfileCallHistory = 9;    // CallHistory.storedata ZCALLRECORD
inline constexpr int kCarveProfileSafariVisit = 10;
inline constexpr int kCarveProfileUnused11 = 11;
inline constexpr int kCarveProfileCalendarItem = 12;
inline constexpr int kCarveProfileWxContact = 13;  // Friend table not ending in userName
inline constexpr int kCarveProfileNoteStore106 = 14;
inline constexpr int kCarveProfileNoteStore119 = 15;
inline constexpr int kCarveProfileNoteStoreOther = 16;
inline constexpr int kCarveProfileWhatsAppMessage = 17;
inline constexpr int kCarveProfileWxContactUserNameLast = 18;  // Friend table ending in userName
inline constexpr int kCarveProfileUnused19 = 19;
inline constexpr int kCarveProfileUnused20 = 20;
inline constexpr int kCarveProfileSafariHistoryItem = 21;
inline constexpr int kCarveProfileContact = 22;  // AddressBook ABPerson, first pass
inline constexpr int kCarveProfileCount = 23;    // profiles are 0 .. kCarveProfileCount - 1

// Run results. Anything but kCarveOk means no rows were produced.
inline constexpr int kCarveOk = 0;             // the file was read; rows may be none
inline constexpr int kCarveBadArguments = -1;  // bad option list or page size
inline constexpr int kCarveFileMissing = -3;   // missing or empty file
inline constexpr int kCarveOpenFailed = -4;    // exists but cannot be opened
inline constexpr int kCarveNoMemory = -5;      // the file cannot be mapped

// Cell types besides the SQLite serial types 0 to 9.
inline constexpr uint8_t kCellBlob = 12;
inline constexpr uint8_t kCellText = 13;
inline constexpr uint8_t kCellRowId = 255;  // column 0 of a table whose row id is its key

// One decoded column value.
struct CarvedCell {
  // Serial type 0..9, kCellBlob, kCellText or kCellRowId.
  uint8_t m_type = 0;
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

// One carved record: cells column 0 first.
struct CarvedRow {
  std::vector<CarvedCell> m_cells;
  int64_t m_rowId = 0;
  bool m_rowIdKnown = false;  // read back from the bytes before the header (profiles 2, 21, 22)
  uint32_t m_page = 0;        // 1-based page the record header was found on
  uint64_t m_offset = 0;      // file offset of the first serial type the header walk read
  CarveSource m_source = CarveSource::kOtherPage;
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

// The data sources' call: carves `dbPath` with the profile's options left at their defaults and
// appends the rows found to `rows` (the caller empties it first when it wants only this run).
// Pages are 1-based; an empty list carves the whole file; a listed interior table page brings its
// child pages along. `expectedColumns` below 1 selects the profile's default column count.
int CarveDeletedRows(const std::vector<uint32_t>& pages, int profile,
                     const std::filesystem::path& dbPath, int expectedColumns, CarvedRows& rows);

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
