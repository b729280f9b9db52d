// `tarsen diag` as a user runs it: by default it says that nothing is sent or fetched, it shows
// the start report without counting a start, and a report server address that is not one fails.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

struct CommandRun {
  int status = -1;
  std::string out;
};

// Runs the built program with TARSEN_HOME set to `home`; standard error joins the output.
CommandRun RunDiag(const std::filesystem::path& home, const std::string& args) {
  const std::string command = "TARSEN_HOME='" + home.string() + "' TARSEN_DATA_DIR='" +
                              TARSEN_TEST_SKIN_DIR + "' '" + TARSEN_CLI_BINARY + "' diag " + args +
                              " 2>&1";
  CommandRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, count);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(DiagCommand, ShowsThatNothingLeavesTheMachine) {
  fixtures::TempDir home("tarsen-diag-cli");
  const CommandRun run = RunDiag(home.path(), "--show-report --check-update");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("report server:  none configured"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("update server:  none configured"), std::string::npos);
  EXPECT_NE(run.out.find("not sent: no report server"), std::string::npos);
  EXPECT_NE(run.out.find("0000  51 52 56 20 50 04 00 00 01 01 00 00 00 00"), std::string::npos)
      << "packet bytes: magic, length 1104, version 257, type 0";
  EXPECT_NE(run.out.find("soft settings: not fetched"), std::string::npos);
  // Showing the start report is not a start: the run counter stays where it was.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "config" / "registry.ini"));
}

TEST(DiagCommand, InvalidReportServerFails) {
  fixtures::TempDir home("tarsen-diag-cli");
  std::filesystem::create_directories(home.path() / "config");
  fixtures::WriteFileBytes(home.path() / "config" / "Base.dat",
                           "[Setting]\nReportServer=bad host:70000\n");
  const CommandRun run = RunDiag(home.path(), "");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("tarsen diag: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(bad host:70000)"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tarsen
