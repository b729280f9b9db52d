// `tarsen show` and `tarsen export` on a backup with WeChat messages: conversations list their
// recovered messages marked and say where each was found; the export writes the table forms.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/WeChatMessageFixture.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::ReadFileBytes;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

CliRun Tarsen(const fs::path& scratch, const std::vector<std::string>& args) {
  const fs::path outPath = scratch / "out.txt";
  const fs::path errPath = scratch / "err.txt";
  std::vector<char*> argv{const_cast<char*>(TARSEN_CLI_BINARY)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("TARSEN_HOME", (scratch / "home").c_str(), 1);
    execv(TARSEN_CLI_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CliRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFileBytes(outPath);
  run.err = ReadFileBytes(errPath);
  return run;
}

TEST(WeChatCli, ShowMarksRecoveredMessagesAndExportWritesTheTables) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  const std::string backup = fixtures::BuildWeChatMessagesBackup(dir.path() / "backup").string();

  const CliRun show = Tarsen(dir.path(), {"show", backup, "--category", "wechat", "--json"});
  ASSERT_EQ(show.status, 0) << show.err;
  // A carved row names its file and place, a full-text row its index, a session file its name.
  EXPECT_NE(show.out.find("deleted secret from Zhang"), std::string::npos);
  EXPECT_NE(show.out.find("MM.sqlite: page "), std::string::npos);
  EXPECT_NE(show.out.find("message_2.sqlite-wal: wal frame "), std::string::npos);
  EXPECT_NE(show.out.find("fts_message.db (full-text index)"), std::string::npos);
  EXPECT_NE(show.out.find("goodbye forever"), std::string::npos);
  EXPECT_NE(show.out.find("\"deleted\":true"), std::string::npos);

  const CliRun deleted =
      Tarsen(dir.path(), {"show", backup, "--category", "wechat", "--deleted-only", "--json"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out.find("\"text\":\"Hello Zhang\""), std::string::npos);

  const fs::path out = dir.path() / "export";
  const CliRun exported =
      Tarsen(dir.path(), {"export", backup, "--category", "wechat", "--out", out.string(),
                          "--format", "csv,json", "--lang", "en"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::string csv;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.path().extension() == ".csv") csv += ReadFileBytes(entry.path());
  }
  EXPECT_NE(csv.find("Conversation,Sender/Account,Gender,Time"), std::string::npos);
  EXPECT_NE(csv.find("老张[张三]/wxid_friend1"), std::string::npos);
  EXPECT_NE(csv.find("Alpha/wxid_alpha01"), std::string::npos);
}

}  // namespace
}  // namespace tarsen
