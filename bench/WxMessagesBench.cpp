// Loading a WeChat account of 1,000,000 messages (live rows of both column orders over two message
// databases, 1% of them deleted and carved back, the full-text index) against a plain SQLite scan
// of the same chat tables by the sqlite3 program. The account is generated once into
// $TMPDIR/tarsen-bench-wechat as a plain folder and reused; delete that folder afterwards.
// Peak memory is the process's maximum resident size after the runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "backup/FileListDB.h"
#include "sources/common/AppAccounts.h"
#include "sources/wechat/WxAccounts.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/WeChatFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace tarsen;

constexpr int kConversations = 200;
constexpr int kMessagesPerConversation = 5000;  // 200 x 5000 = 1,000,000
constexpr int kDeletedEvery = 100;
constexpr const char* kAccount = "wxid_benchowner";

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
}

std::string PeerOf(int i) { return "wxid_peer" + std::to_string(i); }

// Half the conversations in MM.sqlite's column order, half in message_1.sqlite's.
void BuildMessageDb(const fs::path& path, bool alphabetical, int first, int last) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, "PRAGMA secure_delete=OFF;PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;BEGIN;");
  for (int c = first; c < last; ++c) {
    const std::string table = "Chat_" + fixtures::WxMd5Hex(PeerOf(c));
    const std::string create =
        alphabetical
            ? "CREATE TABLE " + table +
                  " (CreateTime INTEGER DEFAULT 0, Des INTEGER, ImgStatus INTEGER DEFAULT 0, "
                  "MesLocalID INTEGER PRIMARY KEY AUTOINCREMENT, Message TEXT, MesSvrID INTEGER "
                  "DEFAULT 0, Status INTEGER DEFAULT 0, TableVer INTEGER DEFAULT 1, Type INTEGER)"
            : "CREATE TABLE " + table +
                  " (TableVer integer default 1, MesLocalID integer primary key autoincrement, "
                  "MesSvrID bigint default 0, CreateTime integer default 0, Message text, Status "
                  "integer default 0, ImgStatus integer default 0, Type integer, Des integer)";
    Exec(db, create.c_str());
    sqlite3_stmt* insert = nullptr;
    const std::string sql = "INSERT INTO " + table +
                            "(MesLocalID,MesSvrID,CreateTime,Message,Type,Des) "
                            "VALUES(?,?,?,?,1,?)";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr);
    for (int m = 1; m <= kMessagesPerConversation; ++m) {
      const std::string text = "message " + std::to_string(m) + " of conversation " +
                               std::to_string(c) + ", a sentence of ordinary length";
      sqlite3_bind_int(insert, 1, m);
      sqlite3_bind_int64(insert, 2, 7000000000LL + m);
      sqlite3_bind_int(insert, 3, 1600000000 + c * kMessagesPerConversation + m);
      sqlite3_bind_text(insert, 4, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 5, m % 2);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const std::string drop =
        "DELETE FROM " + table + " WHERE MesLocalID % " + std::to_string(kDeletedEvery) + " = 0";
    Exec(db, drop.c_str());
  }
  Exec(db, "COMMIT;");
  sqlite3_close(db);
}

const fs::path& BenchAccount() {
  static const fs::path root = [] {
    const fs::path dir = fs::temp_directory_path() / "tarsen-bench-wechat";
    const fs::path account = dir / "Documents" / fixtures::WxMd5Hex(kAccount);
    if (!fs::exists(account / "DB" / "message_1.sqlite")) {
      fs::create_directories(account / "DB");
      std::vector<fixtures::WxFixtureContact> contacts;
      for (int c = 0; c < kConversations; ++c) {
        fixtures::WxFixtureContact contact;
        contact.userName = PeerOf(c);
        contact.remarkBlob = fixtures::WxRemarkBlob("Peer " + std::to_string(c), "", "");
        contacts.push_back(contact);
      }
      fixtures::BuildWxContactDb(account / "DB" / "WCDB_Contact.sqlite", contacts);
      fixtures::WriteFileBytes(account / "mmsetting.archive",
                               fixtures::WxKeyedSettingsArchive(kAccount, "Owner", "", "", ""));
      BuildMessageDb(account / "DB" / "MM.sqlite", false, 0, kConversations / 2);
      BuildMessageDb(account / "DB" / "message_1.sqlite", true, kConversations / 2, kConversations);
    }
    return dir;
  }();
  return root;
}

void BM_PlainChatScan(benchmark::State& state) {
  const fs::path db = BenchAccount() / "Documents" / fixtures::WxMd5Hex(kAccount) / "DB";
  // Every Chat_ table of both files, row by row, as the sqlite3 program prints them.
  const std::string command =
      "for f in '" + (db / "MM.sqlite").string() + "' '" + (db / "message_1.sqlite").string() +
      "'; do sqlite3 \"$f\" \"select name from sqlite_master where name like 'Chat|_%' escape "
      "'|'\" | while read t; do echo \"select * from $t;\"; done | sqlite3 \"$f\"; done > "
      "/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
}
BENCHMARK(BM_PlainChatScan)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadWeChatAccount(benchmark::State& state) {
  size_t messages = 0, deleted = 0;
  for (auto _ : state) {
    CFileListDB index;
    if (!index.Open(BenchAccount().string(), CFileListDB::kModePlainFolder))
      state.SkipWithError("open failed");
    CWxAccountSet set(&index);
    CAppRun run;
    set.FindAccounts(run);
    set.AnalyseWeChat(run, 1700000000);
    messages = deleted = 0;
    for (const auto& account : set.Accounts()) {
      for (const DBITEM_WxConversation* conversation : account->Conversations()) {
        messages += conversation->m_children.size();
        deleted += static_cast<size_t>(conversation->m_deletedCount);
      }
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["deleted"] = static_cast<double>(deleted);
  state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LoadWeChatAccount)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
