// `tarsen silk2wav IN OUT`: converts one voice note (WeChat SILK ".aud", or the AMR notes of older
// WeChat versions) to a 16-bit mono WAV file, the same conversion the voice queue runs during an
// analysis. Everything it needs is in this file; the command table entry is at the end.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "sources/voice/VoiceConvert.h"

namespace tarsen::cli {

int RunSilk2Wav(const std::string& in, const std::string& out);

namespace {

const char kUsage[] =
    "Usage: tarsen silk2wav IN OUT\n"
    "\n"
    "Converts the voice note IN to the WAV file OUT (16-bit mono PCM): a WeChat SILK file\n"
    "(\"#!SILK_V3\", with or without its leading byte) gives 24000 Hz, an AMR note 8000 Hz.\n"
    "Missing packets are rebuilt from the next packets' FEC copies or concealed; a file cut\n"
    "short keeps the audio before the cut. OUT is replaced only once the new file is complete.\n";

std::function<int()> Declare(CLI::App& app) {
  auto paths = std::make_shared<std::vector<std::string>>();
  app.add_option("FILES", *paths);
  return [paths] {
    if (paths->size() != 2) return UsageError("silk2wav", "give an input and an output file");
    return RunSilk2Wav((*paths)[0], (*paths)[1]);
  };
}

const CommandRegistrar kRegistrar({"silk2wav", "convert a WeChat voice note to a WAV file", kUsage,
                                   Declare, 60});

}  // namespace

// Exit status 0 on success, 1 when nothing was written.
int RunSilk2Wav(const std::string& in, const std::string& out) {
  std::error_code error;
  if (std::filesystem::equivalent(in, out, error)) {
    std::fprintf(stderr, "tarsen silk2wav: OUT is the input file itself; choose another name\n");
    return 1;
  }
  VoiceDecodeReport report;
  if (!ConvertVoiceToWav(in, out, &report)) {
    std::fprintf(stderr, "tarsen silk2wav: %s\n", report.error.c_str());
    return 1;
  }
  const double seconds = report.sampleRate ? double(report.samples) / report.sampleRate : 0.0;
  std::printf("%s  (%.2f s, %u Hz, %s)\n", out.c_str(), seconds, report.sampleRate,
              report.format == VoiceFormat::kAmr ? "AMR" : "SILK");
  if (report.fecRecovered || report.concealed) {
    std::fprintf(stderr, "tarsen silk2wav: %d missing packets rebuilt from FEC, %d concealed\n",
                 report.fecRecovered, report.concealed);
  }
  if (report.decodeErrors) {
    std::fprintf(stderr, "tarsen silk2wav: %d damaged packets\n", report.decodeErrors);
  }
  if (report.truncated) {
    std::fprintf(stderr,
                 "tarsen silk2wav: the file ends inside a packet; the audio before the "
                 "cut was kept\n");
  }
  if (report.capped) {
    std::fprintf(stderr, "tarsen silk2wav: stopped after %llu s of audio\n",
                 static_cast<unsigned long long>(kMaxVoiceSeconds));
  }
  return 0;
}

}  // namespace tarsen::cli
