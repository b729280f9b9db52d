// The conversion queue: order of conversion, reuse of existing WAV files, clearing, failures, and
// the wait the command line makes before it exports.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sources/voice/VoiceQueue.h"
#include "tests/voice/VoiceSamples.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

// Stands in for the decoder: records the order of the conversions, fails on "bad.aud", throws on
// "throws.aud", and otherwise writes a token WAV.
class CRecordingConverter {
 public:
  // Converter returns a lambda that captures this, so the recorder must outlive the queue's use of
  // it. The lambda logs each input's file name, then throws for "throws.aud", returns 0 with an
  // error for "bad.aud", or writes a four-byte file. The log is guarded by m_lock, which Order
  // also takes before copying it. The tests pause the queue while queueing so that order is chosen
  // over the whole set, then call WaitForDrain. They check the newest-first order alternating
  // messages and attachments, reuse of an existing WAV at the WavPathFor name, failures confined
  // to one note, dropping of queued notes with their callbacks unrun, progress reports, and a real
  // SILK decode into the cache.
  VoiceConverter Converter() {
    return [this](const fs::path& input, const fs::path& output, VoiceDecodeReport* report) {
      {
        std::lock_guard lock(m_lock);
        m_order.push_back(input.filename().string());
      }
      if (input.filename() == "throws.aud") throw std::runtime_error("decoder blew up");
      if (input.filename() == "bad.aud") {
        report->error = "Error: Wrong Header";
        return 0;
      }
      testing::WriteFile(output, std::vector<uint8_t>{'R', 'I', 'F', 'F'});
      return 1;
    };
  }
  // Returns a copy, so the caller reads it without holding the lock.
  std::vector<std::string> Order() {
    std::lock_guard lock(m_lock);
    return m_order;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_order;
};

class VoiceQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache is named after the test and is removed but not created here.
    m_cache = fs::temp_directory_path() /
              ("tarsen-voicequeue-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(m_cache);
  }
  void TearDown() override { fs::remove_all(m_cache); }
  fs::path m_cache;
};

TEST_F(VoiceQueueTest, QueuedNotesAreConvertedNewestFirstMessageAndAttachmentInTurn) {
  CRecordingConverter recorder;
  CVoiceQueue queue(m_cache, recorder.Converter());
  // Held back so the order is decided over all five notes rather than in arrival order.
  queue.Pause();
  queue.QueueVoiceMessage("/chat/1/10.aud");
  queue.QueueVoiceMessage("/chat/1/11.aud");
  queue.QueueVoiceAttachment("/files/a1.aud");
  queue.QueueVoiceAttachment("/files/a2.aud");
  queue.QueueVoiceMessage("/chat/1/12.aud");
  queue.WaitForDrain();
  // Messages newest first (12, 11, 10) alternate with attachments newest first (a2, a1), starting
  // with a message.
  EXPECT_EQ(recorder.Order(),
            (std::vector<std::string>{"12.aud", "a2.aud", "11.aud", "a1.aud", "10.aud"}));
}

TEST_F(VoiceQueueTest, ExistingWavIsReusedWithoutDecoding) {
  CRecordingConverter recorder;
  CVoiceQueue queue(m_cache, recorder.Converter());
  const std::string source = "/backup/ab/AB12CD34EF56AB12CD34EF56AB12CD34EF56AB12";
  const fs::path wav = queue.WavPathFor(source);
  // For this source, the cache name is the source's file name in lower case plus ".wav".
  EXPECT_EQ(wav, m_cache / "ab12cd34ef56ab12cd34ef56ab12cd34ef56ab12.wav");
  fs::create_directories(m_cache);
  testing::WriteFile(wav, std::vector<uint8_t>{'o', 'l', 'd'});

  std::vector<VoiceConversion> done;
  queue.QueueVoiceMessage(source, [&](const VoiceConversion& c) { done.push_back(c); });
  queue.WaitForDrain();
  // Nothing was decoded, yet the callback still reports the reused file.
  EXPECT_TRUE(recorder.Order().empty());
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].reused);
  EXPECT_EQ(done[0].wav, wav);
  EXPECT_EQ(queue.ConvertedWav(source), wav);
  // The existing file's contents are left untouched.
  EXPECT_EQ(testing::ReadFile(wav), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST_F(VoiceQueueTest, SameFileNameInTwoChatFoldersGetsTwoWavFiles) {
  CVoiceQueue queue(m_cache);
  const fs::path a = queue.WavPathFor("/plain/Audio/aaaa/12.aud");
  const fs::path b = queue.WavPathFor("/plain/Audio/bbbb/12.aud");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, queue.WavPathFor("/plain/Audio/aaaa/12.aud")) << "a later run finds it again";
  EXPECT_EQ(a.parent_path(), m_cache);
  EXPECT_TRUE(a.filename().string().ends_with("12.aud.wav")) << a;
}

TEST_F(VoiceQueueTest, FailuresCostOnlyTheirOwnNote) {
  CRecordingConverter recorder;
  CVoiceQueue queue(m_cache, recorder.Converter());
  std::vector<VoiceConversion> done;
  auto record = [&](const VoiceConversion& c) { done.push_back(c); };
  queue.Pause();
  queue.QueueVoiceMessage("/chat/good.aud", record);
  queue.QueueVoiceMessage("/chat/throws.aud", record);
  queue.QueueVoiceMessage("/chat/bad.aud", record);
  queue.WaitForDrain();
  // Callbacks come newest first: bad, throws, good.
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].error, "Error: Wrong Header");
  // The thrown exception's message becomes the note's error, and the queue carries on with the
  // next note.
  EXPECT_EQ(done[1].error, "decoder blew up");
  EXPECT_TRUE(done[0].wav.empty() && done[1].wav.empty());
  EXPECT_EQ(done[2].wav, queue.WavPathFor("/chat/good.aud"));
  EXPECT_TRUE(queue.ConvertedWav("/chat/bad.aud").empty());
  EXPECT_FALSE(queue.ConvertedWav("/chat/good.aud").empty());
}

TEST_F(VoiceQueueTest, ClearDropsWaitingNotesAndDrainReportsProgress) {
  CRecordingConverter recorder;
  CVoiceQueue queue(m_cache, recorder.Converter());
  int callbacks = 0;
  queue.Pause();
  for (int i = 0; i < 3; ++i) {
    queue.QueueVoiceMessage("/old/" + std::to_string(i) + ".aud", [&](auto&) { ++callbacks; });
  }
  // The three waiting notes are dropped and their callbacks never run.
  queue.ClearVoiceQueue();
  for (int i = 0; i < 4; ++i) queue.QueueVoiceAttachment("/new/" + std::to_string(i) + ".aud");
  std::vector<std::pair<int, int>> seen;
  queue.WaitForDrain([&](int finished, int total) { seen.emplace_back(finished, total); });
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(recorder.Order().size(), 4u);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), std::make_pair(0, 4));
  EXPECT_EQ(seen.back(), std::make_pair(4, 4));
  // Progress runs from (0, 4) to (4, 4) and the finished count never goes down.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
}

TEST_F(VoiceQueueTest, RealSilkNoteEndsUpAsWavInTheCache) {
  // No converter is given, so the real decoder is used.
  CVoiceQueue queue(m_cache);
  // The input folder sits beside the cache, not inside it.
  const fs::path folder = m_cache.string() + "-in";
  fs::create_directories(folder);
  const fs::path note = folder / "2A.AUD";
  testing::WriteFile(
      note,
      testing::FrameSilk(testing::EncodeSilkPackets(testing::ToneSweep(24000, 0.2)), true, true));
  fs::path converted;
  queue.QueueVoiceAttachment(note.string(), [&](const VoiceConversion& c) { converted = c.wav; });
  queue.WaitForDrain();
  fs::remove_all(folder);
  ASSERT_FALSE(converted.empty());
  EXPECT_EQ(converted.parent_path(), m_cache);
  // The cache name is lower-cased, with ".wav" after the full source name.
  EXPECT_TRUE(converted.filename().string().ends_with("2a.aud.wav")) << converted;
  // 0.2 s at 24 kHz is 4800 samples, so the file is 44 header bytes plus 9600 bytes of samples.
  EXPECT_EQ(fs::file_size(converted), 44u + 2 * 4800);
}

}  // namespace
}  // namespace tarsen
