// Conversions of real voice files, coded from a tone sweep by the SILK SDK encoder and by
// opencore-amrnb: the WAV header, the length and the signal that come out.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sources/voice/VoiceConvert.h"
#include "sources/voice/WavFile.h"
#include "tests/voice/VoiceSamples.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using testing::BestCorrelation;
using testing::EncodeAmrFile;
using testing::EncodeSilkPackets;
using testing::FrameSilk;
using testing::ReadFile;
using testing::ToneSweep;
using testing::WriteFile;

// Feeds files made from a tone sweep to ConvertSilkToWav, ConvertVoiceToWav, DecodeSilk and
// CWavFileWriter. Each fixture test gets a temp folder of its own, emptied before and removed
// after. ReadWav checks every header field of the result before its samples are used. The samples
// must match the sweep's length exactly and correlate with it, allowing up to kMaxCodecDelay
// samples of lag. The report's counters check the truncation, gap and cap handling. Tests that
// need no file drive DecodeSilk with a sink that collects or counts the samples.
constexpr size_t kSilkPacketSamples = 480;  // 20 ms at 24 kHz
constexpr size_t kMaxCodecDelay = 1200;     // 50 ms at 24 kHz, well above either codec's delay

// Little-endian read at byte offset at, which needs at + 3 < b.size(); the top byte is widened to
// uint32_t first, since shifting an int-promoted byte into bit 31 would overflow a signed int.
// Bytes 10 00 00 00 give 16.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Same as Le32 for two bytes; needs at + 1 < b.size().
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Sample rate read from the header and the data chunk's samples.
struct Wav {
  uint32_t sampleRate = 0;
  std::vector<int16_t> samples;
};

// Checks every header field a player relies on, then returns the samples.
Wav ReadWav(const fs::path& path) {
  const std::vector<uint8_t> b = ReadFile(path);
  Wav wav;
  EXPECT_GE(b.size(), kWavHeaderSize);
  // A file shorter than the header has already failed the test; returning an empty Wav keeps the
  // fixed-offset reads below inside the buffer.
  if (b.size() < kWavHeaderSize) return wav;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size counts every byte after its own field, so the file size minus 8.
  EXPECT_EQ(Le32(b, 4), b.size() - 8);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(Le32(b, 16), 16u);
  EXPECT_EQ(Le16(b, 20), 1);  // PCM
  EXPECT_EQ(Le16(b, 22), 1);  // mono
  wav.sampleRate = Le32(b, 24);
  // Byte rate is rate times 2 bytes for one 16-bit channel, e.g. 24000 Hz gives 48000.
  EXPECT_EQ(Le32(b, 28), wav.sampleRate * 2);
  EXPECT_EQ(Le16(b, 32), 2);
  EXPECT_EQ(Le16(b, 34), 16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  // The data chunk must run to the end of the file, so no chunk may follow it.
  EXPECT_EQ(Le32(b, 40), b.size() - kWavHeaderSize);
  // Integer division drops an odd trailing byte.
  wav.samples.resize((b.size() - kWavHeaderSize) / 2);
  // Raw bytes are copied as they are, so the values read correctly only on a little-endian host.
  std::memcpy(wav.samples.data(), b.data() + kWavHeaderSize, wav.samples.size() * 2);
  return wav;
}

class VoiceConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name go into the folder name, so two tests, or two runs with
    // different seeds, never share a folder.
    m_dir = fs::temp_directory_path() /
            ("tarsen-voice-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // WriteFile truncates, so reusing a name inside one test replaces the earlier file.
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFile(m_dir / name, bytes);
    return m_dir / name;
  }

  fs::path m_dir;
};

TEST_F(VoiceConvertTest, SilkSweepDecodesToMatchingWav) {
  const auto sweep = ToneSweep(24000, 2.0);
  const auto packets = EncodeSilkPackets(sweep);
  // Each packet holds 480 samples, so 2 s at 24 kHz (48000 samples) must give exactly 100 packets.
  ASSERT_EQ(packets.size(), sweep.size() / kSilkPacketSamples);
  struct Case {
    const char* what;
    bool leadingByte;
    bool endMarker;
  };
  const Case kCases[] = {{"WeChat's leading byte and end marker", true, true},
                         {"bare header, file ends without a marker", false, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path in = Write("note.aud", FrameSilk(packets, c.leadingByte, c.endMarker));
    const fs::path out = m_dir / "note.wav";
    VoiceDecodeReport report;
    // Returns 1 on success; on failure the report's error is printed with the assertion.
    ASSERT_EQ(ConvertSilkToWav(in, out, &report), 1) << report.error;
    EXPECT_EQ(report.endMarker, c.endMarker);
    EXPECT_FALSE(report.truncated);
    EXPECT_EQ(report.decodeErrors, 0);
    const Wav wav = ReadWav(out);
    EXPECT_EQ(wav.sampleRate, 24000u);
    // 100 packets of 480 samples give back all 48000 samples, with none added or lost.
    EXPECT_EQ(wav.samples.size(), sweep.size());
    EXPECT_GT(BestCorrelation(sweep, wav.samples, kMaxCodecDelay), 0.8);
    // After a successful conversion, no temp file is left beside the output.
    EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
  }
}

TEST_F(VoiceConvertTest, TruncatedSilkKeepsThePacketsBeforeTheCut) {
  const auto sweep = ToneSweep(24000, 1.0);
  std::vector<uint8_t> file = FrameSilk(EncodeSilkPackets(sweep), true, true);
  // Cut inside the last packet: the end marker and part of that packet's payload go.
  file.resize(file.size() - 2 - 3);
  const fs::path out = m_dir / "cut.wav";
  VoiceDecodeReport report;
  // Removing the 2 marker bytes and 3 payload bytes leaves the last packet short, so it is dropped
  // whole: 24000 samples less 480 leave 23520.
  ASSERT_EQ(ConvertSilkToWav(Write("cut.aud", file), out, &report), 1) << report.error;
  EXPECT_TRUE(report.truncated);
  const Wav wav = ReadWav(out);
  EXPECT_EQ(wav.samples.size(), sweep.size() - kSilkPacketSamples);
}

TEST_F(VoiceConvertTest, MissingPacketIsTakenFromFecElseConcealed) {
  const auto sweep = ToneSweep(24000, 2.0);
  struct Case {
    const char* what;
    bool fec;
    int recovered;
    int concealed;
  };
  const Case kCases[] = {{"encoded with in-band FEC: the next packet's copy", true, 1, 0},
                         {"no FEC: concealment", false, 0, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testing::SilkEncodeOptions options;
    options.inBandFec = c.fec;
    // With FEC on, the encoder is told to expect 20 % loss.
    options.expectedLossPercent = c.fec ? 20 : 0;
    auto packets = EncodeSilkPackets(sweep, options);
    // An emptied packet is framed with length 0, which the reader keeps as a missing packet at
    // index 50 of 100.
    packets[packets.size() / 2].clear();
    const fs::path out = m_dir / "gap.wav";
    VoiceDecodeReport report;
    ASSERT_EQ(ConvertSilkToWav(Write("gap.aud", FrameSilk(packets, true, true)), out, &report), 1);
    EXPECT_EQ(report.fecRecovered, c.recovered);
    EXPECT_EQ(report.concealed, c.concealed);
    const Wav wav = ReadWav(out);
    EXPECT_EQ(wav.samples.size(), sweep.size()) << "the gap keeps its 20 ms";
    // The bound is lower than for an intact file because 20 ms of the output is rebuilt rather
    // than decoded.
    EXPECT_GT(BestCorrelation(sweep, wav.samples, kMaxCodecDelay), 0.7);
  }
}

TEST_F(VoiceConvertTest, PacketsShorterThanTheDecoderLooksAheadStayInsideTheFile) {
  // The SDK reads four bytes of every payload before it checks its length; a last packet of one
  // byte at the very end of the file must not let it read past the end (the sanitizer build sees
  // it), and damaged packets still give their 20 ms.
  const std::vector<uint8_t> framed = FrameSilk({{0x1f, 0x00}, {}, {0x78}}, false, false);
  const std::vector<uint8_t> file(framed.begin(), framed.end());  // no spare capacity
  std::vector<int16_t> decoded;
  const SampleSink sink = [&](std::span<const int16_t> pcm) {
    decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    return true;
  };
  VoiceDecodeReport report;
  ASSERT_EQ(DecodeSilk(file, sink, report), 1);
  EXPECT_EQ(report.packets, 3);
  // Each packet, the empty and the one-byte one included, still yields 480 samples.
  EXPECT_EQ(decoded.size(), 3 * kSilkPacketSamples);
}

TEST_F(VoiceConvertTest, EmptyPacketsCannotInflateTheOutputPastTheLimit) {
  // Two bytes of input become 20 ms of concealed audio: 150 of them are 3 s, the limit is 1 s.
  const std::vector<std::vector<uint8_t>> empty(150);
  const std::vector<uint8_t> file = FrameSilk(empty, true, true);
  uint64_t received = 0;
  const SampleSink sink = [&](std::span<const int16_t> pcm) {
    received += pcm.size();
    return true;
  };
  VoiceDecodeReport report;
  // The last argument is the limit. Uncapped, 150 packets would give 150 × 480 = 72000 samples,
  // but only 24000 reach the sink and the report.
  ASSERT_EQ(DecodeSilk(file, sink, report, 1), 1);
  EXPECT_TRUE(report.capped);
  EXPECT_EQ(received, 24000u);
  EXPECT_EQ(report.samples, 24000u);
}

TEST_F(VoiceConvertTest, RefusedInputLeavesNoFile) {
  const std::string m = "#!SILK_V3";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  // Only a single leading byte before the magic is accepted, so two are refused like a plain text
  // file.
  const Case kCases[] = {
      {"two bytes before the header",
       {0x02, 0x02, '#', '!', 'S', 'I', 'L', 'K', '_', 'V', '3'},
       "Error: Wrong Header"},
      {"a text file", {'h', 'e', 'l', 'l', 'o'}, "Error: Wrong Header"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const fs::path out = m_dir / "bad.wav";
    VoiceDecodeReport report;
    EXPECT_EQ(ConvertSilkToWav(Write("bad.aud", c.bytes), out, &report), 0);
    // rfind at position 0 is a prefix test, so the error may carry more text after the expected
    // words.
    EXPECT_EQ(report.error.rfind(c.error, 0), 0u) << report.error;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
    // The general entry point also tries AMR and refuses these bytes as well, leaving no output.
    EXPECT_EQ(ConvertVoiceToWav(m_dir / "bad.aud", out, &report), 0) << "nor is it AMR";
    EXPECT_FALSE(fs::exists(out));
  }
  VoiceDecodeReport report;
  EXPECT_EQ(ConvertSilkToWav(m_dir / "absent.aud", m_dir / "x.wav", &report), 0);
  // The missing input is reported by its full path, and no output is made.
  EXPECT_EQ(report.error, "Error: could not open input file " + (m_dir / "absent.aud").string());
  // 0 and 1 become false and true: no leading byte, with an end marker.
  const fs::path good = Write("ok.aud", FrameSilk(EncodeSilkPackets(ToneSweep(24000, 0.1)), 0, 1));
  // Valid input still fails when the output folder does not exist, and the error names the output
  // side.
  EXPECT_EQ(ConvertSilkToWav(good, m_dir / "no-such-folder" / "x.wav", &report), 0);
  EXPECT_EQ(report.error.rfind("Error: could not open output file", 0), 0u) << report.error;
}

TEST_F(VoiceConvertTest, AmrNoteDecodesAt8kHz) {
  const auto sweep = ToneSweep(8000, 1.0);
  for (bool magic : {true, false}) {
    SCOPED_TRACE(magic ? "with #!AMR line" : "headerless, as WeChat stores it");
    const fs::path in = Write("old.aud", EncodeAmrFile(sweep, magic));
    const fs::path out = m_dir / "old.wav";
    VoiceDecodeReport report;
    ASSERT_EQ(ConvertVoiceToWav(in, out, &report), 1) << report.error;
    EXPECT_EQ(report.format, VoiceFormat::kAmr);
    const Wav wav = ReadWav(out);
    EXPECT_EQ(wav.sampleRate, 8000u);
    // 1 s at 8 kHz is 8000 samples, 50 frames of 160.
    EXPECT_EQ(wav.samples.size(), sweep.size());
    // 400 samples of lag is 50 ms at 8 kHz.
    EXPECT_GT(BestCorrelation(sweep, wav.samples, 400), 0.8);
  }
}

TEST_F(VoiceConvertTest, StaleTempFileIsReplacedAndUnfinishedWavNeverAppears) {
  const fs::path out = m_dir / "note.wav";
  // A stale 5000-byte temp file sits where the converter writes its temp output.
  WriteFile(out.string() + ".tmp", std::vector<uint8_t>(5000, 0xee));
  const auto file = FrameSilk(EncodeSilkPackets(ToneSweep(24000, 0.2)), true, true);
  ASSERT_EQ(ConvertSilkToWav(Write("note.aud", file), out), 1);
  // 0.2 s at 24 kHz is 4800 samples, so none of the stale bytes ended up in the result.
  EXPECT_EQ(ReadWav(out).samples.size(), 4800u);
  EXPECT_FALSE(fs::exists(out.string() + ".tmp"));

  // A writer dropped before Commit (a failed decode, a full disk) leaves nothing behind.
  const fs::path other = m_dir / "other.wav";
  {
    // The writer is destroyed at the closing brace with no Commit call.
    CWavFileWriter writer;
    ASSERT_EQ(writer.Open(other, 24000), 1);
    const std::vector<int16_t> samples(1000, 7);
    ASSERT_EQ(writer.Write(samples), 1);
    // While writing, only the temp file exists; the final name appears only after a commit.
    EXPECT_TRUE(fs::exists(writer.TempPath()));
    EXPECT_FALSE(fs::exists(other));
  }
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(fs::exists(other.string() + ".tmp"));
}

}  // namespace
}  // namespace tarsen
