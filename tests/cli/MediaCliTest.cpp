// The attachment audit through the real program: `scan --json` carries the three counts of a
// message-attachments category, `show --missing` lists what the messages name but the backup
// lacks, and `--missing` on a category without an audit is a usage error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/MediaFixture.h"

namespace {

struct Output {
  int status = -1;
  std::string out;
};

// Runs the program with `arguments` (quoted by the caller); standard error is dropped.
Output RunTarsen(const std::string& arguments) {
  Output result;
  const std::string command =
      std::string("'") + TARSEN_CLI_BINARY + "' " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(MediaCli, AuditCountsAndMissingAttachments) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  tarsen::fixtures::TempDir work;
  const std::string backup =
      "'" + tarsen::fixtures::BuildMessageAttachmentBackup(work.path()).string() + "'";

  const Output scan = RunTarsen("scan " + backup + " --category message-attachments --json");
  ASSERT_EQ(scan.status, 0) << scan.out;
  EXPECT_NE(scan.out.find("\"attachments\":{\"found\":1,\"missing\":1,\"unnamed\":1}"),
            std::string::npos)
      << scan.out;
  EXPECT_NE(scan.out.find("\"live\":2"), std::string::npos) << scan.out;

  const Output missing = RunTarsen("show " + backup + " --category message-attachments --missing");
  ASSERT_EQ(missing.status, 0);
  EXPECT_NE(missing.out.find("gone.png"), std::string::npos) << missing.out;
  EXPECT_NE(missing.out.find("~/Library/SMS/Attachments/0b/11/A2/gone.png"), std::string::npos);
  EXPECT_EQ(missing.out.find("IMG.JPG"), std::string::npos) << "found ones are not listed";

  EXPECT_EQ(RunTarsen("show " + backup + " --category sms --missing").status, 2);
}

}  // namespace
