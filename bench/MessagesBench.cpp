// Analysis of a million-message sms.db (5% deleted) with its contacts, carving included, against a
// plain SQLite scan of the same join by the sqlite3 program. The database is built once into
// $TMPDIR/tarsen-bench-sms and reused. Peak memory is the process's maximum resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "sources/phone/AddressBookDB.h"
#include "sources/phone/MessageDB.h"
#include "tools/fixtures/AddressBookFixture.h"
#include "tools/fixtures/SmsFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace tarsen;

constexpr int kMessages = 1000000;
constexpr int kDeleteEvery = 20;  // 5%

const fs::path& BenchFolder() {
  static const fs::path folder = [] {
    fs::path dir = fs::temp_directory_path() / "tarsen-bench-sms";
    fs::create_directories(dir);
    if (!fs::exists(dir / "sms.db")) {
      fixtures::BuildSmsDb(dir, {fixtures::SmsSchema::kIos12, kMessages, kDeleteEvery, false});
    }
    if (!fs::exists(dir / "AddressBook.sqlitedb")) {
      fixtures::BuildAddressBookDb(dir, fixtures::AddressBookSchema::kIos15);
    }
    return dir;
  }();
  return folder;
}

double PeakMegabytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PlainJoinScan(benchmark::State& state) {
  const fs::path db = BenchFolder() / "sms.db";
  const std::string command = "sqlite3 '" + db.string() +
                              "' \"select * from message join handle on "
                              "message.handle_id=handle.ROWID\" > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
}
BENCHMARK(BM_PlainJoinScan)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AnalyseMessages(benchmark::State& state) {
  const fs::path folder = BenchFolder();
  int live = 0, recovered = 0;
  for (auto _ : state) {
    CAddressBookDB contacts;
    contacts.Open((folder / "AddressBook.sqlitedb").string(), 0);
    contacts.Close();
    CMessageDB messages(nullptr, &contacts);
    messages.Open((folder / "sms.db").string(), 0);
    messages.Close();
    live = messages.LiveCount();
    recovered = messages.RecoveredCount();
  }
  state.counters["live"] = live;
  state.counters["recovered"] = recovered;
  state.counters["peak_MiB"] = PeakMegabytes();
}
BENCHMARK(BM_AnalyseMessages)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
