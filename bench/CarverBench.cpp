// Carving speed and memory over a generated sms.db of at least 256 MiB (iOS 10.2 message table,
// every tenth message deleted with secure_delete off), under profile 8 (messages) and profile 22
// (contacts: no first-type byte, so nearly every position starts a header walk). The database is
// built once and kept in $TMPDIR/tarsen-carver-bench/; reported: MiB/s, rows, and the peak resident
// memory of the carving run above the size of the mapped file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "carver/SqliteCarver.h"
#include "tools/fixtures/CarverFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMessages = 800000;  // about 300 MiB with the fixture's row sizes and indexes
constexpr uint64_t kMinimumBytes = 256ull << 20;

const fs::path& BenchDatabase() {
  static const fs::path path = [] {
    fs::path dir = fs::temp_directory_path() / "tarsen-carver-bench";
    fs::create_directories(dir);
    fs::path db = dir / "sms-800k-v1.db";
    std::error_code ec;
    if (!fs::exists(db, ec) || fs::file_size(db, ec) < kMinimumBytes) {
      fs::remove(db, ec);
      std::fprintf(stderr, "building %s ...\n", db.c_str());
      tarsen::fixtures::BuildCarverMessageDb(db, kMessages);
      tarsen::fixtures::ExecSql(
          db, tarsen::fixtures::CarverDeleteSql("DELETE FROM message WHERE ROWID % 10 = 0;"));
    }
    return db;
  }();
  return path;
}

// Peak resident set since the last reset, in bytes (Linux /proc).
uint64_t PeakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void CarveProfile(benchmark::State& state, int profile) {
  const fs::path& db = BenchDatabase();
  const uint64_t size = fs::file_size(db);
  uint64_t rows = 0;
  uint64_t cells = 0;
  tarsen::CarveRequest request;
  request.m_profile = profile;
  ResetPeakResident();
  const uint64_t before = PeakResident();
  for (auto _ : state) {
    rows = 0;
    int status = tarsen::CarveFile(db, request, [&](const tarsen::CarvedRow& row) {
      ++rows;
      cells += row.m_cells.size();
    });
    if (status != tarsen::kCarveOk) state.SkipWithError("carving failed");
  }
  const uint64_t peak = PeakResident();
  benchmark::DoNotOptimize(cells);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["file_MiB"] = static_cast<double>(size) / (1 << 20);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["peak_above_file_MiB"] =
      (static_cast<double>(peak) - static_cast<double>(size)) / (1 << 20);
  state.counters["rss_before_MiB"] = static_cast<double>(before) / (1 << 20);
}

void BM_CarveMessages(benchmark::State& state) {
  CarveProfile(state, tarsen::kCarveProfileMessage);
}
void BM_CarveContacts(benchmark::State& state) {
  CarveProfile(state, tarsen::kCarveProfileContact);
}

BENCHMARK(BM_CarveMessages)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CarveContacts)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
