#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <ctime>
#include <map>
#include <vector>

#include "report/ExportWriter.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::ReadFileBytes;
using fixtures::TempDir;

struct RecordingProgress : IExportProgress {
  void SetProgress(int percent) override { calls.push_back("set " + std::to_string(percent)); }
  void AddProgress(double delta) override { calls.push_back("add " + std::to_string(delta)); }
  std::vector<std::string> calls;
};

LangLookup MapLang(std::map<std::string, std::string> texts) {
  return [texts = std::move(texts)](const std::string& key) {
    auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  };
}

LangLookup ChineseLang() {
  return MapLang({{"QQChatRecord", "QQ聊天记录"},
                  {"ShortMessage", "短信"},
                  {"AddrBook", "通讯录"},
                  {"Contacts", "Contacts"},
                  {"FormFormat", "表格"},
                  {"WebFormat", "网页"}});
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

// Three message lines as a category export writes them: one with a marked field holding quotes
// and markup, one deleted.
void WriteThreeMessages(CExportWriter& w) {
  BeginList(w, 3);
  WriteHeader("联系人,时间,类型,内容\r\n", w);
  WriteLine(0, "张三,2021-01-01 10:00:00 ,发送,\x1f\"say \"\"hi\"\"\x1f\"\r\n", w, 0);
  WriteLine(0, "李四,2021-01-02 10:00:00 ,接收,\x1f\"<b>bold</b> & 😀\x1f\"\r\n", w, 1);
  WriteLine(0, "王五,2021-01-03 10:00:00 ,接收,ok\r\n", w, 0);
}

TEST(ExportWriterTest, RecordExportWritesCsvAndTablePageWithProgress) {
  TempDir dir;
  RecordingProgress progress;
  CExportWriter w(5, &progress, ChineseLang());
  ASSERT_EQ(BeginExport(w, dir.path(), "iPhone 张"), 1);
  const fs::path exportFolder = dir.path() / "iPhone张" / Today() / "短信";
  EXPECT_EQ(w.ExportFolder(), exportFolder);
  WriteThreeMessages(w);
  ASSERT_EQ(SaveExport(w), 1) << w.LastError();

  const std::vector<std::string> expected = {
      "set 4", "set 6", "add 18.000000", "add 18.000000", "add 18.000000", "set 60", "set 80"};
  EXPECT_EQ(progress.calls, expected);

  EXPECT_EQ(ReadFileBytes(exportFolder / "表格" / "短信.csv"),
            "\xEF\xBB\xBF"
            "联系人,时间,类型,内容\r\n"
            "张三,2021-01-01 10:00:00 ,发送,\"say \"\"hi\"\"\"\r\n"
            "李四,2021-01-02 10:00:00 ,接收,\"<b>bold</b> & 😀\"\r\n"
            "王五,2021-01-03 10:00:00 ,接收,ok\r\n");

  const std::string html = ReadFileBytes(exportFolder / "网页" / "短信.html");
  EXPECT_NE(html.find("<title>iPhone 张 短信</title>"), std::string::npos);
  EXPECT_NE(html.find("<font color=\"#474747\">联系人</font></th><th"), std::string::npos);
  // Marks gone, doubled quotes undone, record markup escaped.
  EXPECT_NE(html.find(">say \"hi\"</font>&nbsp;</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;bold&lt;/b&gt; &amp; 😀"), std::string::npos);
  EXPECT_EQ(html.find("<b>bold"), std::string::npos);
  EXPECT_EQ(html.find('\x1f'), std::string::npos);
  EXPECT_EQ(html.find("$List"), std::string::npos);
  // Only the deleted row is orange and carries the icon.
  int rows = 0;
  for (size_t at = html.find("<tr align"); at != std::string::npos;
       at = html.find("<tr align", at + 1)) {
    const std::string row = html.substr(at, html.find("</tr>", at) - at);
    const bool deleted = row.find("李四") != std::string::npos;
    SCOPED_TRACE(row);
    EXPECT_EQ(
        row.find("<IMG src=image/DeleteFlag.png><font color=\"#FF6100\">") != std::string::npos,
        deleted);
    EXPECT_EQ(row.find("484848") == std::string::npos, deleted);
    ++rows;
  }
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(ReadFileBytes(exportFolder / "网页" / "image" / "DeleteFlag.png"),
            std::string(DeleteFlagImage()));
}

TEST(ExportWriterTest, LinesNeverPushProgressPastTheSavingStages) {
  // One conversation selected, five messages written: the per-item step must not add up to 5 x 56.
  // The lines share the points between the header (6) and saving (60).
  TempDir dir;
  RecordingProgress progress;
  CExportWriter w(5, &progress, ChineseLang());
  ASSERT_EQ(BeginExport(w, dir.path(), "iPhone"), 1);
  BeginList(w, 1);
  WriteHeader("a,b\r\n", w);
  for (int i = 0; i < 5; ++i) WriteLine(0, "x,y\r\n", w, 0);
  const std::vector<std::string> expected = {"set 4", "set 6", "add 54.000000"};
  EXPECT_EQ(progress.calls, expected);
}

TEST(ExportWriterTest, NoImageFolderWithoutDeletedRows) {
  TempDir dir;
  CExportWriter w(4, nullptr, ChineseLang());
  ASSERT_EQ(BeginExport(w, dir.path(), "Dev"), 1);
  BeginList(w, 1);
  WriteHeader("a,b\r\n", w);
  WriteLine(0, "1,2\r\n", w, 0);
  WriteLine(1, "csv only\r\n", w, 1);  // a CSV-only line marks no HTML row as deleted
  ASSERT_EQ(SaveExport(w), 1);
  EXPECT_TRUE(fs::exists(w.ExportFolder() / "网页" / "Contacts.html"));
  EXPECT_FALSE(fs::exists(w.ExportFolder() / "网页" / "image"));
  EXPECT_EQ(ReadFileBytes(w.ExportFolder() / "表格" / "Contacts.csv"),
            "\xEF\xBB\xBF"
            "a,b\r\n1,2\r\ncsv only\r\n");
}

TEST(ExportWriterTest, CsvEncodings) {
  struct Case {
    const char* what;
    const char* option;
    std::string bytes;
  };
  const Case kCases[] = {
      {"default utf-8 with mark", "utf8-bom", "\xEF\xBB\xBF\xE4\xB8\xAD,\xF0\x9F\x98\x80\r\n"},
      {"plain utf-8", "UTF8", "\xE4\xB8\xAD,\xF0\x9F\x98\x80\r\n"},
      {"gbk loses the emoji", "gbk", "\xD6\xD0,?\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto encoding = ParseCsvEncoding(c.option);
    ASSERT_TRUE(encoding.has_value());
    CExportWriter w(5, nullptr, LangLookup(), *encoding);
    ASSERT_EQ(BeginExport(w, dir.path(), "D"), 1);
    BeginList(w, 1);
    WriteHeader("中,😀\r\n", w);
    ASSERT_EQ(SaveExport(w), 1);
    // Without a language the names are the keys and the CSV lies in the export folder itself.
    EXPECT_EQ(w.ExportFolder(), dir.path() / "D" / Today() / "ShortMessage");
    EXPECT_EQ(ReadFileBytes(w.ExportFolder() / "ShortMessage.csv"), c.bytes);
  }
  EXPECT_FALSE(ParseCsvEncoding("latin1").has_value());
}

TEST(ExportWriterTest, HostileNamesStayInsideTheExportFolder) {
  const char* kNames[] = {"../../x", "/etc", "a/b/c", "..", ""};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path root = dir.path() / "out";
    // A title with a separator, as a careless translation might have.
    CExportWriter w(5, nullptr, MapLang({{"QQChatRecord", "QQ"}, {"ShortMessage", "SMS/MMS"}}));
    ASSERT_EQ(BeginExport(w, root, name), 1);
    BeginList(w, 1);
    WriteHeader("h\r\n", w);
    ASSERT_EQ(SaveExport(w), 1);
    for (const fs::path& file : w.WrittenFiles()) {
      const fs::path rel = fs::relative(fs::weakly_canonical(file), root);
      EXPECT_NE(*rel.begin(), "..") << file;
      EXPECT_FALSE(rel.empty());
    }
    // <root>/<device>/<date>/<title>; an empty device name adds no level.
    const fs::path deviceLevel = w.ExportFolder().parent_path().parent_path();
    EXPECT_EQ(*name ? deviceLevel.parent_path() : deviceLevel, root);
    EXPECT_EQ(w.ExportFolder().filename(), "SMSMMS");
  }
}

TEST(ExportWriterTest, UnwritableFileIsReportedAndTheRestIsWritten) {
  TempDir dir;
  CExportWriter w(5, nullptr, ChineseLang());
  ASSERT_EQ(BeginExport(w, dir.path(), "D"), 1);
  // A folder where the CSV file should go cannot be replaced by it.
  fs::create_directories(w.ExportFolder() / "表格" / "短信.csv" / "keep");
  BeginList(w, 1);
  WriteHeader("h\r\n", w);
  WriteLine(0, "x\r\n", w, 0);
  EXPECT_EQ(SaveExport(w), 0);
  EXPECT_NE(w.LastError().find("短信.csv"), std::string::npos);
  EXPECT_TRUE(fs::exists(w.ExportFolder() / "网页" / "短信.html"));
}

TEST(ExportWriterTest, FullDiskIsAnErrorAndLeavesNoCutOffFile) {
  TempDir dir;
  CExportWriter w(5, nullptr, ChineseLang());
  ASSERT_EQ(BeginExport(w, dir.path(), "D"), 1);
  BeginList(w, 1);
  WriteHeader("h\r\n", w);
  WriteLine(0, std::string(64 * 1024, 'x') + "\r\n", w, 0);

  // A file-size limit fails writes the way a full disk does.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = SaveExport(w);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, 0);
  EXPECT_FALSE(w.LastError().empty());
  EXPECT_FALSE(fs::exists(w.ExportFolder() / "表格" / "短信.csv"));
}

}  // namespace
}  // namespace tarsen
