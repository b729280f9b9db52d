// The silk2wav command of the real tarsen program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/voice/VoiceSamples.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

// Runs the built binary's silk2wav subcommand through the shell with all output discarded, and
// turns the wait status into the exit code, or -1 if the process did not exit normally. The test
// puts a framed 0.5 s SILK note (12000 samples at 24 kHz) and a text file in a fresh temp folder.
// It then expects exit 0 with a header plus 2 bytes per sample, exit 1 and no file for the text
// input, exit 1 with the note unchanged when output equals input, and exit 2 when the output
// argument is missing.
int RunCommand(const std::string& arguments) {
  const std::string command =
      std::string(TARSEN_CLI_BINARY) + " silk2wav " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Silk2WavCommand, ConvertsAndReportsBadInput) {
  const fs::path dir = fs::temp_directory_path() / "tarsen-silk2wav-test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path note = dir / "1.aud";
  testing::WriteFile(
      note,
      testing::FrameSilk(testing::EncodeSilkPackets(testing::ToneSweep(24000, 0.5)), true, true));
  testing::WriteFile(dir / "text.aud", std::vector<uint8_t>{'n', 'o', 't', ' ', 'v', 'o'});

  const std::vector<uint8_t> original = testing::ReadFile(note);

  EXPECT_EQ(RunCommand(note.string() + " " + (dir / "1.wav").string()), 0);
  EXPECT_EQ(fs::file_size(dir / "1.wav"), 44u + 2 * 12000);
  EXPECT_EQ(RunCommand((dir / "text.aud").string() + " " + (dir / "2.wav").string()), 1);
  EXPECT_FALSE(fs::exists(dir / "2.wav"));
  EXPECT_EQ(RunCommand(note.string() + " " + note.string()), 1) << "never overwrites its input";
  EXPECT_EQ(testing::ReadFile(note), original);
  EXPECT_EQ(RunCommand(note.string()), 2);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarsen
