// `tarsen show` and `tarsen export` on a backup with WeChat messages: conversations list their
// recovered messages marked and say where each was found; the export writes the table forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliRun.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/WeChatMessageFixture.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::ReadFileBytes;

// Each run keeps its state folder in the scratch folder.
CliRunResult Tarsen(const fs::path& scratch, const std::vector<std::string>& args) {
  return RunProgram(scratch, args, scratch / "home");
}

TEST(WeChatCli, ShowMarksRecoveredMessagesAndExportWritesTheTables) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  const std::string backup = fixtures::BuildWeChatMessagesBackup(dir.path() / "backup").string();

  const CliRunResult show = Tarsen(dir.path(), {"show", backup, "--category", "wechat", "--json"});
  ASSERT_EQ(show.status, 0) << show.err;
  // A carved row names its file and place, a full-text row its index, a session file its name.
  EXPECT_NE(show.out.find("deleted secret from Zhang"), std::string::npos);
  EXPECT_NE(show.out.find("MM.sqlite: page "), std::string::npos);
  EXPECT_NE(show.out.find("message_2.sqlite-wal: wal frame "), std::string::npos);
  EXPECT_NE(show.out.find("fts_message.db (full-text index)"), std::string::npos);
  EXPECT_NE(show.out.find("goodbye forever"), std::string::npos);
  EXPECT_NE(show.out.find("\"deleted\":true"), std::string::npos);

  const CliRunResult deleted =
      Tarsen(dir.path(), {"show", backup, "--category", "wechat", "--deleted-only", "--json"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out.find("\"text\":\"Hello Zhang\""), std::string::npos);

  const fs::path out = dir.path() / "export";
  const CliRunResult exported =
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

TEST(WeChatCli, ExportWritesTheChatSite) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  const std::string backup = fixtures::BuildWeChatMessagesBackup(dir.path() / "backup").string();
  const fs::path out = dir.path() / "export";
  const CliRunResult exported = Tarsen(dir.path(), {"export", backup, "--category", "wechat",
                                                    "--out", out.string(), "--lang", "en"});
  ASSERT_EQ(exported.status, 0) << exported.err;

  std::string navigation, pages;
  int framesets = 0, conversationCsvs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (name == "navigation.html") navigation = ReadFileBytes(entry.path());
    if (name == "AllWeChatChatHistory.html") ++framesets;
    if (entry.path().extension() == ".html" && name.find("_WeChatChatHistory") != std::string::npos)
      pages += ReadFileBytes(entry.path());
    if (entry.path().extension() == ".csv" && name.find("_WeChatChatHistory") != std::string::npos)
      ++conversationCsvs;
  }
  EXPECT_EQ(framesets, 1);
  EXPECT_NE(navigation.find(" nav--deleted"), std::string::npos);
  // The recovered message is on its conversation's page with where it was carved from.
  EXPECT_NE(pages.find("deleted secret from Zhang"), std::string::npos);
  EXPECT_NE(pages.find("MM.sqlite: page "), std::string::npos);
  EXPECT_NE(pages.find("wx-msg-row--delete"), std::string::npos);
  EXPECT_GT(conversationCsvs, 1);
}

}  // namespace
}  // namespace tarsen
