// A crash and a fatal exit in a child process: what they leave in the state folder and how the
// child ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "diag/CrashHandler.h"
#include "diag/RunLog.h"
#include "tools/fixtures/FixtureUtil.h"

// Exported with a plain name so that the dump's backtrace can be checked for it.
extern "C" __attribute__((noinline)) void TarsenTestCrashHere(volatile int* target) { *target = 1; }

namespace tarsen {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Dumps(const fs::path& folder) {
  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".dmp") dumps.push_back(entry.path());
  }
  return dumps;
}

class CrashTest : public ::testing::Test {
 protected:
  // The "fast" death-test style forks without re-running the test, so the child writes into
  // this test's folder.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    setenv("TARSEN_HOME", m_temp.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("TARSEN_HOME"); }
  fs::path State() const { return m_temp.path() / "state"; }

  fixtures::TempDir m_temp{"tarsen-crash"};
};

TEST_F(CrashTest, SegfaultWritesLogLineAndDumpAndDiesOfTheSignal) {
  EXPECT_EXIT(
      {
        InstallCrashHandler();
        // A page that may not be touched: a real fault, which the sanitizers do not intercept
        // as they would a null pointer.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        TarsenTestCrashHere(static_cast<volatile int*>(page));
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const std::string log = fixtures::ReadFileBytes(State() / "log.txt");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(([1-9]?\d):([1-9]?\d):([1-9]?\d) dexception\n)")))
      << log;
  const auto dumps = Dumps(State());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex(R"(\d{5,10}\.dmp)")));
  const std::string dump = fixtures::ReadFileBytes(dumps[0]);
  EXPECT_NE(dump.find("signal: 11 SIGSEGV"), std::string::npos) << dump.substr(0, 400);
  EXPECT_NE(dump.find(" at address 0x"), std::string::npos);
  EXPECT_NE(dump.find("TarsenTestCrashHere"), std::string::npos) << "symbolised backtrace";
  EXPECT_NE(dump.find("memory map"), std::string::npos);
}

TEST_F(CrashTest, UncaughtExceptionIsNamedInTheDump) {
  EXPECT_EXIT(
      {
        InstallCrashHandler();
        // Thrown on a thread of its own, so that nothing catches it.
        std::thread([] { throw std::runtime_error("the disk went away"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  const auto dumps = Dumps(State());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(
      fixtures::ReadFileBytes(dumps[0]).find("reason: uncaught exception: the disk went away"),
      std::string::npos);
}

TEST_F(CrashTest, FatalExitLogsCodeOneAndExitsWithItsCode) {
  EXPECT_EXIT(FatalExit(3, "Get config failed!"), ::testing::ExitedWithCode(3), "");
  // The log is appended to, never truncated.
  ASSERT_TRUE(AppendRunInfo(0));
  const std::string log = fixtures::ReadFileBytes(State() / "RunInfo.txt");
  EXPECT_TRUE(std::regex_match(
      log, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 1\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d 0\n)")))
      << log;
}

}  // namespace
}  // namespace tarsen
