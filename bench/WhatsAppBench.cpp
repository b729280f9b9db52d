// Analysis of a ChatStorage.sqlite of about 100,000 messages (live rows, carving of the whole file
// included) against a plain SQLite scan of the message table by the sqlite3 program. The store is
// built once into $TMPDIR/tarsen-bench-whatsapp and reused.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "sources/whatsapp/WhatsAppDB.h"
#include "tools/fixtures/WhatsAppFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace tarsen;

constexpr int kFillers = 100000;  // a tenth after each of the 11 listed rows: 110,011 messages

const fs::path& BenchStore() {
  static const fs::path store = [] {
    fs::path dir = fs::temp_directory_path() / "tarsen-bench-whatsapp";
    fs::create_directories(dir);
    if (!fs::exists(dir / "ChatStorage.sqlite")) {
      fixtures::WhatsAppFixtureOptions options;
      options.fillers = kFillers;
      fixtures::BuildWhatsAppDb(dir, options);
    }
    return dir / "ChatStorage.sqlite";
  }();
  return store;
}

void BM_PlainMessageScan(benchmark::State& state) {
  const std::string command =
      "sqlite3 '" + BenchStore().string() + "' \"select * from ZWAMESSAGE\" > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
}
BENCHMARK(BM_PlainMessageScan)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AnalyseWhatsApp(benchmark::State& state) {
  int live = 0, recovered = 0;
  for (auto _ : state) {
    CWhatsAppDB db(nullptr);
    if (!db.Open(BenchStore().string(), 0)) state.SkipWithError("open failed");
    live = db.LiveCount();
    recovered = db.RecoveredCount();
  }
  state.counters["live"] = live;
  state.counters["recovered"] = recovered;
}
BENCHMARK(BM_AnalyseWhatsApp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
