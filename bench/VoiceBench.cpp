// SILK decode speed: a 60-second note (WeChat's longest) coded from a tone sweep by the SDK
// encoder, decoded in memory on one thread. Reported as "realtime": seconds of audio decoded per
// second of CPU time (the target is 200 or more); the WAV file conversion is measured alongside so
// that the file handling shows up as the difference.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "sources/voice/VoiceConvert.h"
#include "tests/voice/VoiceSamples.h"

namespace {

namespace fs = std::filesystem;

constexpr double kNoteSeconds = 60.0;

const std::vector<uint8_t>& Note() {
  static const std::vector<uint8_t> note = tarsen::testing::FrameSilk(
      tarsen::testing::EncodeSilkPackets(tarsen::testing::ToneSweep(24000, kNoteSeconds)), true,
      true);
  return note;
}

void BM_DecodeSilk(benchmark::State& state) {
  const auto& note = Note();
  uint64_t samples = 0;
  for (auto _ : state) {
    tarsen::VoiceDecodeReport report;
    const tarsen::SampleSink sink = [](std::span<const int16_t> pcm) {
      benchmark::DoNotOptimize(pcm.data());
      return true;
    };
    if (!tarsen::DecodeSilk(note, sink, report)) state.SkipWithError("decode failed");
    samples += report.samples;
  }
  state.counters["realtime"] = benchmark::Counter(
      static_cast<double>(samples) / tarsen::kSilkOutputRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeSilk)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ConvertSilkToWav(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "tarsen-voice-bench";
  fs::create_directories(dir);
  tarsen::testing::WriteFile(dir / "note.aud", Note());
  uint64_t samples = 0;
  for (auto _ : state) {
    tarsen::VoiceDecodeReport report;
    if (!tarsen::ConvertSilkToWav(dir / "note.aud", dir / "note.wav", &report)) {
      state.SkipWithError("conversion failed");
    }
    samples += report.samples;
  }
  state.counters["realtime"] = benchmark::Counter(
      static_cast<double>(samples) / tarsen::kSilkOutputRate, benchmark::Counter::kIsRate);
  fs::remove_all(dir);
}
BENCHMARK(BM_ConvertSilkToWav)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
