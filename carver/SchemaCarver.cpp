// Schema-driven carving: reads sqlite_master and the live b-trees without SQLite (the file may be
// damaged, and the carver stays a parser of bytes), carves dropped schema rows with the same
// engine, turns each CREATE TABLE into a profile and carves the table's pages and the free pages.
#include "carver/SchemaCarver.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "carver/BtreeReader.h"
#include "carver/PageWalk.h"

namespace tarsen {
namespace {

using carve::CarveProfile;
using carve::CDatabaseImage;

constexpr uint32_t kSchemaRootPage = 1;
// sqlite_master's own layout, fixed by the file format.
constexpr const char* kSchemaTableSql =
    "CREATE TABLE sqlite_master(type text, name text, tbl_name text, rootpage integer, sql text)";
constexpr int kSchemaType = 0, kSchemaName = 1, kSchemaRoot = 3, kSchemaSql = 4;
// A text column whose live values are all 36-byte texts holds identifiers of that one shape once
// this many live rows agree.
constexpr size_t kShapeEvidenceRows = 8;
// Page owners besides the live b-trees listed in sqlite_master.
constexpr int kNoOwner = -1;
constexpr int kSchemaOwner = -2;  // the pages of sqlite_master itself
// Neither a b-tree page nor free: overflow pages of live records, pointer maps. A freed record's
// overflow pages go to the free list, so nothing deleted is carved from these.
constexpr int kLiveOther = -3;

constexpr uint16_t kInts = carve::kClassI8 | carve::kClassI16 | carve::kClassI24 |
                           carve::kClassI32 | carve::kClassI48 | carve::kClassI64 |
                           carve::kClassZero | carve::kClassOne;
constexpr uint16_t kTexts = carve::kClassText | carve::kClassText36;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The storage classes a column of this affinity holds when the application stores the kind of
// value the declared type names. (SQLite would take any value; rows of other kinds are rare and
// the live rows widen the rule when the table has them.)
uint16_t ClassesOfAffinity(ColumnAffinity affinity) {
  switch (affinity) {
    case ColumnAffinity::kInteger:
      return carve::kClassNull | kInts;
    case ColumnAffinity::kReal:
      // Reals without a fraction are stored as integers.
      return carve::kClassNull | kInts | carve::kClassF64;
    case ColumnAffinity::kNumeric:
      return carve::kClassNull | kInts | carve::kClassF64 | kTexts;
    case ColumnAffinity::kText:
      return carve::kClassNull | kTexts;
    case ColumnAffinity::kBlob:
      break;
  }
  return carve::kClassAny;
}

// Text of a decoded cell, or empty.
const std::string& CellText(const CarvedRow& row, int column) {
  static const std::string kEmpty;
  if (column >= static_cast<int>(row.m_cells.size())) return kEmpty;
  return row.m_cells[column].m_type == kCellText ? row.m_cells[column].m_text : kEmpty;
}

// One sqlite_master row: from a live record or a carved one.
struct SchemaRow {
  std::string type, name, sql;
  int64_t rootPage = 0;
};

bool DecodeSchemaRecord(std::span<const uint8_t> payload, SchemaRow& out) {
  std::vector<uint64_t> types;
  size_t at = 0;
  if (!carve::ReadRecordHeader(payload, types, at) || types.size() < 5) return false;
  std::vector<CarvedCell> cells(types.size());
  for (size_t c = 0; c < types.size(); ++c) {
    const uint64_t length = carve::SerialTypeLength(types[c]);
    if (at + length > payload.size()) return false;
    if (!DecodeCarvedCell(types[c], payload.subspan(at, static_cast<size_t>(length)), false,
                          cells[c]))
      return false;
    at += static_cast<size_t>(length);
  }
  out.type = cells[kSchemaType].m_type == kCellText ? cells[kSchemaType].m_text : "";
  out.name = cells[kSchemaName].m_type == kCellText ? cells[kSchemaName].m_text : "";
  out.sql = cells[kSchemaSql].m_type == kCellText ? cells[kSchemaSql].m_text : "";
  out.rootPage = cells[kSchemaRoot].Int();
  return true;
}

// What one run needs of the database: its geometry, schema and page owners.
struct Database {
  std::span<const uint8_t> db;
  size_t pageSize = 0;
  uint64_t pageCount = 0;
  std::vector<SchemaRow> live;  // sqlite_master rows
  std::vector<int> owner;       // per page: index into `live` of the b-tree owning it
};

bool OpenDatabase(std::span<const uint8_t> file, const CarveRequest& request, Database& out) {
  if (request.m_baseOffset >= file.size()) return false;
  out.db = file.subspan(static_cast<size_t>(request.m_baseOffset));
  if (!carve::ImageGeometry(out.db, request.m_pageSize, out.pageSize, out.pageCount)) return false;
  const CDatabaseImage image(out.db, out.pageSize, out.pageCount);
  const uint64_t pages = std::min<uint64_t>(out.pageCount, out.db.size() / out.pageSize + 1);
  out.owner.assign(static_cast<size_t>(pages) + 1, kNoOwner);
  carve::WalkTableBtree(
      image, kSchemaRootPage,
      [&](uint32_t page) {
        if (page < out.owner.size()) out.owner[page] = kSchemaOwner;
      },
      [&](const carve::LiveRow& row) {
        SchemaRow entry;
        if (row.complete && DecodeSchemaRecord(row.payload, entry)) out.live.push_back(entry);
      });
  for (size_t i = 0; i < out.live.size(); ++i) {
    const int64_t root = out.live[i].rootPage;
    if (root < 2 || root > static_cast<int64_t>(out.pageCount)) continue;
    carve::WalkBtreePages(image, static_cast<uint32_t>(root), [&](uint32_t page) {
      if (page < out.owner.size() && out.owner[page] == kNoOwner)
        out.owner[page] = static_cast<int>(i);
    });
  }
  std::vector<bool> free(out.owner.size(), false);
  uint64_t trunk = carve::HeaderField(out.db, carve::kHeaderFreelistTrunk, 4);
  for (uint64_t hops = 0; trunk >= 1 && trunk < free.size() && !free[trunk] && hops < pages;
       ++hops) {
    free[trunk] = true;
    try {
      const CPageReader page = image.Page(trunk);
      const size_t start = image.PageStart(trunk);
      const uint64_t leaves = std::min<uint64_t>(page.BigEndian(start + carve::kTrunkLeafCount, 4),
                                                 (out.pageSize - carve::kTrunkLeaves) / 4);
      for (uint64_t i = 0; i < leaves; ++i) {
        const uint64_t leaf = page.BigEndian(start + carve::kTrunkLeaves + 4 * i, 4);
        if (leaf < free.size()) free[leaf] = true;
      }
      trunk = page.BigEndian(start + carve::kTrunkNext, 4);
    } catch (const CarveRangeError&) {
      break;
    }
  }
  for (size_t page = 1; page < out.owner.size(); ++page) {
    if (out.owner[page] != kNoOwner || free[page] || !image.PageInFile(page)) continue;
    // A page that still reads as a b-tree page may be a lost one; anything else is live data.
    try {
      const uint8_t flag = image.Page(page).Byte(image.BtreeHeader(page) + carve::kPageFlag);
      if (flag != carve::kInteriorIndexPage && flag != carve::kInteriorTablePage &&
          flag != carve::kLeafIndexPage && flag != carve::kLeafTablePage)
        out.owner[page] = kLiveOther;
    } catch (const CarveRangeError&) {
    }
  }
  return true;
}

bool SameName(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

}  // namespace

int BuildTableProfile(std::span<const uint8_t> db, const CarveTable& table, CarveProfile& profile,
                      std::string& why) {
  if (!table.m_parseError.empty()) {
    why = "its statement does not parse (" + table.m_parseError + ")";
    return kCarveTableUnsupported;
  }
  const TableSchema& schema = table.m_schema;
  if (schema.m_virtual) {
    why = "it is a virtual table; its rows live in the tables of its module";
    return kCarveTableUnsupported;
  }
  if (schema.m_withoutRowId) {
    why =
        "it is a WITHOUT ROWID table; its rows are kept in an index b-tree, which this carver "
        "does not search";
    return kCarveTableUnsupported;
  }
  const int columns = static_cast<int>(schema.m_columns.size());
  if (columns > CarveProfile::kRuleColumns) {
    why = "it has more columns than the carver's rules hold";
    return kCarveTableUnsupported;
  }
  profile = CarveProfile();
  profile.defaultColumns = columns;
  profile.startColumn = 0;
  profile.window = 1;
  profile.checksHeaderLength = true;
  profile.rowIdColumn = schema.m_rowIdAlias;
  profile.laterColumns = carve::kClassAny;
  profile.rule.fill(carve::kClassAny);
  for (int c = 0; c < columns; ++c) {
    const SchemaColumn& column = schema.m_columns[c];
    uint16_t allowed = ClassesOfAffinity(column.m_affinity);
    if (column.m_notNull) allowed &= static_cast<uint16_t>(~carve::kClassNull);
    if (column.m_rowIdAlias) allowed = carve::kClassNull;
    profile.rule[c] = allowed;
  }

  // What the live rows hold widens the rules: an application may store any kind of value in any
  // column. A text column whose live values are all 36-byte identifiers keeps to that shape.
  size_t pageSize = 0;
  uint64_t pageCount = 0;
  if (table.m_dropped || table.m_rootPage < 2 || !carve::ImageGeometry(db, 0, pageSize, pageCount))
    return kCarveOk;
  const CDatabaseImage image(db, pageSize, pageCount);
  std::vector<uint16_t> seen(static_cast<size_t>(columns), 0);
  size_t liveRows = 0;
  std::vector<uint64_t> types;
  carve::WalkTableBtree(image, table.m_rootPage, nullptr, [&](const carve::LiveRow& row) {
    size_t bodyStart = 0;
    if (!carve::ReadRecordHeader(row.payload, types, bodyStart)) return;
    ++liveRows;
    for (size_t c = 0; c < types.size() && c < seen.size(); ++c)
      seen[c] |= carve::ClassOfSerialType(types[c]);
  });
  if (liveRows > 0 && columns > 0 && !schema.m_columns[0].m_rowIdAlias)
    profile.liveClassesColumn0 = seen[0];
  for (int c = 0; c < columns; ++c) {
    if (schema.m_columns[c].m_rowIdAlias) continue;
    profile.rule[c] |= seen[c];
    if (liveRows >= kShapeEvidenceRows && seen[c] == carve::kClassText36 &&
        schema.m_columns[c].m_affinity == ColumnAffinity::kText)
      profile.rule[c] =
          carve::kClassText36 | (schema.m_columns[c].m_notNull ? 0 : carve::kClassNull);
  }
  return kCarveOk;
}

int ListCarveTables(std::span<const uint8_t> file, const CarveRequest& request,
                    std::vector<CarveTable>& tables) {
  tables.clear();
  Database database;
  if (!OpenDatabase(file, request, database)) return kCarveOk;
  for (const SchemaRow& row : database.live) {
    if (row.type != "table") continue;
    CarveTable table;
    table.m_name = row.name;
    table.m_sql = row.sql;
    table.m_rootPage =
        row.rootPage > 0 && row.rootPage <= 0xffffffffLL ? static_cast<uint32_t>(row.rootPage) : 0;
    if (!ParseCreateTable(row.sql, table.m_schema, table.m_parseError) &&
        table.m_parseError.empty())
      table.m_parseError = "unreadable";
    tables.push_back(std::move(table));
  }

  // Dropped tables: schema rows in the free space of the schema's pages and on free pages.
  TableSchema masterSchema;
  std::string error;
  ParseCreateTable(kSchemaTableSql, masterSchema, error);
  CarveTable master;
  master.m_name = "sqlite_master";
  master.m_schema = masterSchema;
  CarveProfile profile;
  if (BuildTableProfile({}, master, profile, error) != kCarveOk) return kCarveOk;
  profile.rule[kSchemaType] = kTexts;
  profile.rule[kSchemaName] = kTexts;
  std::vector<bool> filter(database.owner.size(), false);
  for (size_t page = 1; page < database.owner.size(); ++page)
    filter[page] = database.owner[page] == kSchemaOwner || database.owner[page] == kNoOwner;
  std::set<std::pair<std::string, std::string>> known;
  for (const CarveTable& table : tables) known.emplace(Lower(table.m_name), table.m_sql);
  CarveRequest walkRequest = request;
  walkRequest.m_baseOffset = request.m_baseOffset;
  walkRequest.m_progress = nullptr;
  walkRequest.m_pages.clear();
  walkRequest.m_debug = nullptr;
  const CarveSink keep = [&](const CarvedRow& row) {
    if (row.m_source == CarveSource::kCell || row.m_partial) return;
    if (CellText(row, kSchemaType) != "table") return;
    const std::string& name = CellText(row, kSchemaName);
    const std::string& sql = CellText(row, kSchemaSql);
    if (name.empty() || sql.empty()) return;
    if (!known.emplace(Lower(name), sql).second) return;
    CarveTable table;
    table.m_name = name;
    table.m_sql = sql;
    table.m_dropped = true;
    table.m_schemaOffset = row.m_offset;
    const int64_t root = row.m_cells[kSchemaRoot].Int();
    table.m_rootPage = root > 0 && root <= 0xffffffffLL ? static_cast<uint32_t>(root) : 0;
    if (!ParseCreateTable(sql, table.m_schema, table.m_parseError) && table.m_parseError.empty())
      table.m_parseError = "unreadable";
    tables.push_back(std::move(table));
  };
  carve::CPageWalk walk(database.db, walkRequest, profile, 5, database.pageSize, database.pageCount,
                        keep);
  walk.SetPageFilter(&filter);
  walk.Run();
  return kCarveOk;
}

namespace {

// The log side of a run: the frames, and per database page the frame SQLite reads it from.
struct LogFrames {
  std::span<const uint8_t> wal;
  WalLog log;
  std::vector<uint32_t> liveFrame;  // per page: 1-based frame of its live version, 0 for none
};

// What a run carves: `file` is the database file's image (may be empty), `live` the image the
// schema, the page owners and the rules are read from (the file itself, or the file with the
// log's committed frames applied), `frames` the log (null: none).
struct TableRun {
  std::span<const uint8_t> file;
  const CarveRequest* fileRequest = nullptr;
  std::span<const uint8_t> live;
  const CarveRequest* liveRequest = nullptr;
  const LogFrames* frames = nullptr;
};

int CarveTables(const TableRun& run, const TableCarveRequest& request, const TableRowSink& sink,
                std::string& message) {
  message.clear();
  const CarveRequest& base = *run.liveRequest;
  if (carve::PageSizeOverrideBad(request.m_request.m_pageSize)) return kCarveBadArguments;
  std::vector<CarveTable> tables;
  ListCarveTables(run.live, base, tables);
  Database database;
  if (!OpenDatabase(run.live, base, database)) {
    if (!request.m_tables.empty()) {
      message = "no database to read a schema from";
      return kCarveNoSuchTable;
    }
    return kCarveOk;
  }

  // Which tables, in the order asked; a live table before a dropped one of the same name.
  std::vector<const CarveTable*> chosen;
  if (request.m_tables.empty()) {
    for (const CarveTable& table : tables) chosen.push_back(&table);
  } else {
    for (const std::string& name : request.m_tables) {
      const CarveTable* match = nullptr;
      for (const CarveTable& table : tables)
        if (SameName(table.m_name, name) && (!match || (match->m_dropped && !table.m_dropped)))
          match = &table;
      if (!match) {
        message = "no table named \"" + name + "\" in the file, live or dropped";
        return kCarveNoSuchTable;
      }
      chosen.push_back(match);
    }
  }

  struct Plan {
    const CarveTable* table;
    CarveProfile profile;
  };
  std::vector<Plan> plans;
  for (const CarveTable* table : chosen) {
    Plan plan{table, {}};
    std::string why;
    if (BuildTableProfile(database.db, *table, plan.profile, why) != kCarveOk) {
      const std::string line = "table \"" + table->m_name + "\" is not carved: " + why;
      if (!request.m_tables.empty()) {
        message = line;
        return kCarveTableUnsupported;
      }
      message += line + "\n";
      continue;
    }
    plans.push_back(std::move(plan));
  }

  // Free pages a dropped table's root claims: the root itself (even when it became a trunk of
  // the free list) and, when it was an interior page, the children it still names.
  const CDatabaseImage image(database.db, database.pageSize, database.pageCount);
  std::vector<int> claim(database.owner.size(), kNoOwner);
  for (size_t t = 0; t < tables.size(); ++t) {
    const CarveTable& table = tables[t];
    if (!table.m_dropped || table.m_rootPage >= claim.size() || table.m_rootPage < 2 ||
        database.owner[table.m_rootPage] != kNoOwner)
      continue;
    if (claim[table.m_rootPage] == kNoOwner) claim[table.m_rootPage] = static_cast<int>(t);
    carve::WalkBtreePages(image, table.m_rootPage, [&](uint32_t page) {
      if (page < claim.size() && database.owner[page] == kNoOwner && claim[page] == kNoOwner)
        claim[page] = static_cast<int>(t);
    });
  }

  // The database file is paged as its own header says; its pages past the live image's end
  // (a file the log has since shrunk) are not carved, their frames are.
  std::span<const uint8_t> fileDb;
  size_t filePageSize = 0;
  uint64_t filePageCount = 0;
  if (run.file.size() > run.fileRequest->m_baseOffset) {
    fileDb = run.file.subspan(static_cast<size_t>(run.fileRequest->m_baseOffset));
    if (!carve::ImageGeometry(fileDb, run.fileRequest->m_pageSize, filePageSize, filePageCount))
      fileDb = {};
  }

  // Rows on pages nobody owns go to the first table whose rules take them.
  std::set<std::pair<uint32_t, uint64_t>> handedOver;  // (log frame, offset) of shared rows
  std::vector<bool> filter(database.owner.size(), false);
  for (const Plan& plan : plans) {
    const CarveTable& table = *plan.table;
    int liveIndex = kNoOwner;
    for (size_t i = 0; i < database.live.size(); ++i)
      if (!table.m_dropped && database.live[i].type == "table" &&
          database.live[i].rootPage == table.m_rootPage &&
          SameName(database.live[i].name, table.m_name))
        liveIndex = static_cast<int>(i);
    const int tableIndex = static_cast<int>(&table - tables.data());
    auto sharedPage = [&](size_t page) {
      return page >= database.owner.size() ||
             (database.owner[page] == kNoOwner && claim[page] == kNoOwner);
    };
    for (size_t page = 1; page < filter.size(); ++page) {
      const int owner = database.owner[page];
      filter[page] = (liveIndex != kNoOwner && owner == liveIndex) ||
                     (owner == kNoOwner && (claim[page] == kNoOwner || claim[page] == tableIndex));
    }
    const int columns = plan.profile.defaultColumns;
    // With a log, every row handed over from the file or a frame, and every live row of the
    // frames SQLite reads, is remembered: a frame repeats its whole page.
    carve::CRepeatFilter repeats;
    carve::CRepeatFilter* seen = run.frames ? &repeats : nullptr;
    auto hand = [&](const CarvedRow& row) {
      const uint32_t page = row.m_page;
      if (sharedPage(page) && !handedOver.emplace(row.m_walFrame, row.m_offset).second) return;
      sink(table, row);
    };
    const CarveSink fromFile = [&](const CarvedRow& row) {
      if (seen) seen->FirstTime(row);
      hand(row);
    };
    if (!fileDb.empty()) {
      CarveRequest walkRequest = *run.fileRequest;
      walkRequest.m_pages.clear();
      carve::CPageWalk walk(fileDb, walkRequest, plan.profile, columns, filePageSize, filePageCount,
                            fromFile);
      walk.SetPageFilter(&filter);
      walk.Run();
    }
    if (!run.frames) continue;

    const LogFrames& frames = *run.frames;
    CarveRequest frameRequest = request.m_request;
    frameRequest.m_baseOffset = 0;
    frameRequest.m_pages.clear();
    frameRequest.m_progress = nullptr;
    auto wanted = [&](const WalFrame& frame) {
      return frame.m_page >= filter.size() || filter[frame.m_page];
    };
    auto isLiveVersion = [&](const WalFrame& frame) {
      return frame.m_page < frames.liveFrame.size() &&
             frames.liveFrame[frame.m_page] == frame.m_number;
    };
    // The live rows first: what the page SQLite reads holds in its cells is no deleted row.
    const CarveSink remember = [&](const CarvedRow& row) {
      if (row.m_source == CarveSource::kCell) repeats.FirstTime(row);
    };
    carve::CPageWalk liveWalk(frames.wal, frameRequest, plan.profile, columns,
                              frames.log.m_pageSize, carve::kMaxPageCount, remember);
    for (const WalFrame& frame : frames.log.m_frames)
      if (wanted(frame) && isLiveVersion(frame))
        liveWalk.CarveFrame(frame, static_cast<size_t>(frame.m_imageOffset));
    const CarveSink fromLog = [&](const CarvedRow& row) {
      if (repeats.FirstTime(row)) hand(row);
    };
    carve::CPageWalk walk(frames.wal, frameRequest, plan.profile, columns, frames.log.m_pageSize,
                          carve::kMaxPageCount, fromLog);
    uint64_t done = 0;
    for (const WalFrame& frame : frames.log.m_frames) {
      if (wanted(frame)) walk.CarveFrame(frame, static_cast<size_t>(frame.m_imageOffset));
      if (request.m_request.m_progress)
        request.m_request.m_progress(++done, frames.log.m_frames.size());
    }
  }
  return kCarveOk;
}

// The database SQLite would read: `db` with the log's committed frames applied, the last one of
// each page winning, cut or grown to the size the last commit gives. Sets `liveFrame`. Returns
// false (and leaves `image` empty) when no frame is committed or the log's pages are of another
// size than the file's.
bool ApplyCommittedFrames(std::span<const uint8_t> db, const LogFrames& frames,
                          std::vector<uint8_t>& image, std::vector<uint32_t>& liveFrame) {
  const size_t pageSize = frames.log.m_pageSize;
  const WalFrame* lastCommit = nullptr;
  for (const WalFrame& frame : frames.log.m_frames)
    if (frame.m_state == WalFrameState::kCommitted && frame.m_commitSize != 0) lastCommit = &frame;
  if (!lastCommit || pageSize == 0) return false;
  size_t dbPageSize = 0;
  uint64_t dbPages = 0;
  if (!db.empty() && (!carve::ImageGeometry(db, 0, dbPageSize, dbPages) || dbPageSize != pageSize))
    return false;
  // A genuine commit cannot name more pages than the file and the log hold between them.
  const uint64_t most = db.size() / pageSize + 1 + frames.log.m_frames.size();
  const uint64_t pages = std::min<uint64_t>(lastCommit->m_commitSize, most);
  image.assign(db.begin(), db.end());
  image.resize(static_cast<size_t>(pages * pageSize), 0);
  liveFrame.assign(static_cast<size_t>(pages) + 1, 0);
  for (const WalFrame& frame : frames.log.m_frames) {
    if (frame.m_state != WalFrameState::kCommitted || frame.m_page == 0 || frame.m_page > pages)
      continue;
    const auto bytes = frames.wal.subspan(static_cast<size_t>(frame.m_imageOffset), pageSize);
    std::copy(bytes.begin(), bytes.end(), image.begin() + (frame.m_page - 1) * pageSize);
    liveFrame[frame.m_page] = frame.m_number;
  }
  return true;
}

}  // namespace

int CarveTablesBytes(std::span<const uint8_t> file, const TableCarveRequest& request,
                     const TableRowSink& sink, std::string& message) {
  TableRun run;
  run.file = file;
  run.fileRequest = &request.m_request;
  run.live = file;
  run.liveRequest = &request.m_request;
  return CarveTables(run, request, sink, message);
}

int CarveTablesBytesWithLog(std::span<const uint8_t> db, std::span<const uint8_t> wal,
                            const TableCarveRequest& request, const TableRowSink& sink,
                            std::string& message) {
  message.clear();
  if (carve::PageSizeOverrideBad(request.m_request.m_pageSize)) return kCarveBadArguments;
  if (wal.empty()) return CarveTablesBytes(db, request, sink, message);
  LogFrames frames;
  frames.wal = wal;
  CarveRequest logRequest = request.m_request;
  logRequest.m_baseOffset = 0;
  ReadWalLog(wal, logRequest, frames.log);
  if (frames.log.m_frames.empty()) return CarveTablesBytes(db, request, sink, message);

  std::span<const uint8_t> image;
  if (request.m_request.m_baseOffset < db.size())
    image = db.subspan(static_cast<size_t>(request.m_request.m_baseOffset));
  std::vector<uint8_t> applied;
  CarveRequest liveRequest = request.m_request;
  liveRequest.m_baseOffset = 0;
  TableRun run;
  run.file = db;
  run.fileRequest = &request.m_request;
  run.frames = &frames;
  run.liveRequest = &liveRequest;
  if (ApplyCommittedFrames(image, frames, applied, frames.liveFrame)) {
    run.live = applied;
  } else {
    run.live = image;
  }
  return CarveTables(run, request, sink, message);
}

}  // namespace tarsen
