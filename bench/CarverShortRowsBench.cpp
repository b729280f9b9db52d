// Recall of short deleted rows carved by the table's own schema: a WeChat-like chat table of
// 10,000 short messages (both column orders the app has used), every other message deleted with
// secure_delete off. A freed cell whose payload length and row id take one byte each loses both,
// its header length and column 0's serial type to the freeblock header; the counters say how many
// of those (row id below 128) and of all deleted messages come back with their text and time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "carver/SchemaCarver.h"
#include "tools/fixtures/FixtureUtil.h"

namespace {

namespace fs = std::filesystem;
using namespace tarsen;

constexpr int kMessages = 10000;
constexpr int64_t kOneByteRowIds = 127;
constexpr int kFirstTime = 1600000000;

const char* const kLayouts[] = {
    "CREATE TABLE Chat_x (TableVer integer default 1, MesLocalID integer primary key "
    "autoincrement, MesSvrID bigint default 0, CreateTime integer default 0, Message text, "
    "Status integer default 0, ImgStatus integer default 0, Type integer, Des integer)",
    "CREATE TABLE Chat_x (CreateTime INTEGER DEFAULT 0, Des INTEGER, ImgStatus INTEGER DEFAULT 0, "
    "MesLocalID INTEGER PRIMARY KEY AUTOINCREMENT, Message TEXT, MesSvrID INTEGER DEFAULT 0, "
    "Status INTEGER DEFAULT 0, TableVer INTEGER DEFAULT 1, Type INTEGER)",
};

void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
}

// Short texts of varied length ("ok", "see you at 7", ...), each unique by its number.
std::string ShortText(int m) {
  static const char* const kWords[] = {"ok", "on my way", "see you at", "thanks!", "lol", "yes"};
  return std::string(kWords[m % 6]) + " " + std::to_string(m);
}

void BuildChatDb(const fs::path& path, const char* create) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
  Exec(db, "PRAGMA page_size=4096; PRAGMA secure_delete=OFF; PRAGMA journal_mode=DELETE;");
  Exec(db, create);
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO Chat_x(MesLocalID,MesSvrID,CreateTime,Message,Status,"
                     "ImgStatus,Type,Des) VALUES(?,?,?,?,2,1,1,?)",
                     -1, &insert, nullptr);
  for (int m = 1; m <= kMessages; ++m) {
    const std::string text = ShortText(m);
    sqlite3_bind_int(insert, 1, m);
    sqlite3_bind_int64(insert, 2, 5000000000000000000LL + m * 7919LL);
    sqlite3_bind_int(insert, 3, kFirstTime + m);
    sqlite3_bind_text(insert, 4, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 5, m % 2);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  Exec(db, "DELETE FROM Chat_x WHERE MesLocalID % 2 = 0");
  sqlite3_close(db);
}

void ShortRowRecall(benchmark::State& state, int layout) {
  fixtures::TempDir dir("tarsen-short-rows");
  const fs::path db = dir.path() / "chat.sqlite";
  BuildChatDb(db, kLayouts[layout]);
  std::map<std::string, int64_t> found;  // deleted text -> its message number
  for (auto _ : state) {
    found.clear();
    TableCarveRequest request;
    request.m_tables = {"Chat_x"};
    std::string message;
    CarveTablesFile(
        db, request,
        [&](const CarveTable& table, const CarvedRow& row) {
          if (row.m_source == CarveSource::kCell || row.m_partial) return;
          const auto& columns = table.m_schema.m_columns;
          std::string text;
          int64_t time = 0;
          for (size_t c = 0; c < columns.size() && c < row.m_cells.size(); ++c) {
            if (columns[c].m_name == "Message") text = row.m_cells[c].m_text;
            if (columns[c].m_name == "CreateTime") time = row.m_cells[c].Int();
          }
          const int64_t m = time - kFirstTime;
          if (m >= 1 && m <= kMessages && m % 2 == 0 && text == ShortText(static_cast<int>(m)))
            found.emplace(text, m);
        },
        message);
  }
  int64_t shortFound = 0;
  for (const auto& [text, m] : found)
    if (m <= kOneByteRowIds) ++shortFound;
  state.counters["deleted"] = kMessages / 2;
  state.counters["recovered"] = static_cast<double>(found.size());
  state.counters["one_byte_rowid_deleted"] = kOneByteRowIds / 2;
  state.counters["one_byte_rowid_recovered"] = static_cast<double>(shortFound);
}

void BM_ShortRowsTableVerFirst(benchmark::State& state) { ShortRowRecall(state, 0); }
void BM_ShortRowsCreateTimeFirst(benchmark::State& state) { ShortRowRecall(state, 1); }

BENCHMARK(BM_ShortRowsTableVerFirst)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShortRowsCreateTimeFirst)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
