/*
 * Checks CExportWriter from input records to the files it writes. Most tests build a writer from a
 * category label, an optional progress sink and a key-to-text lookup, then call BeginExport,
 * BeginRecords, WriteRecord for each row and SaveExport, and read the output back. The helpers
 * above the tests supply that input: RecordingProgress logs progress calls, MapLang and
 * ChineseLang turn a map into the lookup, TwoColumns with Row gives a two-column kind, and
 * ThreeMessages writes three messages, one of them deleted and carved. Tests that compare times
 * set TZ first, because times are printed in the process zone.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "report/ExportWriter.h"
#include "sources/phone/MessageItems.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::ReadFileBytes;
using fixtures::TempDir;

// Keeps every progress call as text in call order, so a test can compare the whole sequence at
// once; std::to_string prints a double with six decimals, which is why an expected step reads add
// 18.000000.
struct RecordingProgress : IExportProgress {
  void SetProgress(int percent) override { calls.push_back("set " + std::to_string(percent)); }
  void AddProgress(double delta) override { calls.push_back("add " + std::to_string(delta)); }
  std::vector<std::string> calls;
};

// The returned lookup owns the map, and a key that is not in it gives an empty string, so a test
// can leave keys out on purpose, as CsvEncodings does with all but Head.
LangLookup MapLang(std::map<std::string, std::string> texts) {
  return [texts = std::move(texts)](const std::string& key) {
    auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  };
}

// Only codes 4 and 5 get names; any other code gets three empty strings. File names in the tests
// follow the last string: Contacts for 4, and ShortMessage (短信 under ChineseLang) for 5.
CategoryLabel Label(int code) {
  switch (code) {
    case 4:
      return {4, "AddrBook", "AddrBook", "Contacts"};
    case 5:
      return {5, "ShortMessage", "ShortMessage", "ShortMessage"};
  }
  return {code, "", "", ""};
}

// A record kind of two columns read from a FriendItem: its name and its text.
struct Row : FriendItem {
  // deleted defaults to 0, so every Row written in these tests is a live row.
  Row(std::string name, std::string text, int deleted = 0) {
    m_name = std::move(name);
    m_text = std::move(text);
    m_deleted = deleted;
  }
  std::string m_text;
};

// The kind is named Head, so its column titles come from the Head entry of the lookup (a,b under
// ChineseLang). Both getters static_cast the record to Row, so only Row objects may be written
// with this kind. Passing kField for the text column leaves it unquoted in the CSV, as
// NoImageFolderWithoutDeletedRows expects.
RecordKind TwoColumns(ColumnType textType = ColumnType::kText) {
  return {"Head",
          {{"name", ColumnType::kField,
            [](const BaseItem& r, const ColumnContext&) -> CellValue {
              return static_cast<const Row&>(r).m_name;
            }},
           {"text", textType, [](const BaseItem& r, const ColumnContext&) -> CellValue {
              return static_cast<const Row&>(r).m_text;
            }}}};
}

LangLookup ChineseLang() {
  return MapLang({{"QQChatRecord", "QQ聊天记录"},
                  {"ShortMessage", "短信"},
                  {"AddrBook", "通讯录"},
                  {"Contacts", "Contacts"},
                  {"FormFormat", "表格"},
                  {"WebFormat", "网页"},
                  {"ExportHeadMessage", "联系人,时间,类型,内容"},
                  {"ExportColRecovered", "删除"},
                  {"FoundAt", "位置"},
                  {"Send", "发送"},
                  {"Receive", "接收"},
                  {"Head", "a,b"}});
}

// Gives the current local date as YYYY-MM-DD, the level the writer puts between the device folder
// and the title folder, so the expected paths match the day the test runs.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

// Three messages of three conversations: one with quotes, one deleted with markup and a place
// where it was found.
struct ThreeMessages {
  // Only m1 sets m_isSent, and the other two come out as received. The times are 86400 seconds
  // apart, so under UTC they print as 10:00:00 on three days in a row. m2 is deleted and carved at
  // page 3, offset 8200, in a freeblock, and the writer prints that as the row's found-at text.
  ThreeMessages() {
    a.m_name = "张三";
    b.m_name = "李四";
    c3.m_name = "王五";
    m1.m_isSent = 1;
    m1.m_time = 1609495200;
    m1.m_text = "say \"hi\"";
    m2.m_time = 1609581600;
    m2.m_text = "<b>bold</b> & 😀";
    m2.m_deleted = 1;
    m2.m_origin.m_carved = true;
    m2.m_origin.m_page = 3;
    m2.m_origin.m_offset = 8200;
    m2.m_origin.m_site = CarveSite::kFreeblock;
    m3.m_time = 1609668000;
    m3.m_text = "ok";
  }
  void Write(CExportWriter& w) const {
    BeginRecords(w, MessageRecordKind(), 3);
    WriteRecord(w, m1, &a);
    WriteRecord(w, m2, &b);
    WriteRecord(w, m3, &c3);
  }
  DBITEM_MsgFriend a, b, c3;
  DBITEM_Message m1, m2, m3;
};

TEST(ExportWriterTest, RecordExportWritesCsvAndTablePageWithProgress) {
  setenv("TZ", "UTC", 1);
  tzset();
  TempDir dir;
  RecordingProgress progress;
  CExportWriter w(Label(5), &progress, ChineseLang());
  ASSERT_EQ(BeginExport(w, dir.path(), "iPhone 张"), 1);
  // The device name loses its space and the title comes from ChineseLang, so the path is
  // root/iPhone张/date/短信.
  const fs::path exportFolder = dir.path() / "iPhone张" / Today() / "短信";
  EXPECT_EQ(w.ExportFolder(), exportFolder);
  ThreeMessages().Write(w);
  ASSERT_EQ(SaveExport(w), 1) << w.LastError();

  // 4 and 6 are set before any record is written. The 54 points from 6 to 60 are then split over
  // the three declared records, 54 / 3 = 18 each, and saving sets 60 and 80.
  const std::vector<std::string> expected = {
      "set 4", "set 6", "add 18.000000", "add 18.000000", "add 18.000000", "set 60", "set 80"};
  EXPECT_EQ(progress.calls, expected);

  // The CSV starts with the UTF-8 mark and ends each line with CRLF. Quotes inside the quoted text
  // column are doubled, and only the deleted row fills the last column.
  EXPECT_EQ(ReadFileBytes(exportFolder / "表格" / "短信.csv"),
            "\xEF\xBB\xBF"
            "联系人,时间 (UTC),类型,内容,删除\r\n"
            "张三,2021-01-01 10:00:00,发送,\"say \"\"hi\"\"\",\r\n"
            "李四,2021-01-02 10:00:00,接收,\"<b>bold</b> & 😀\","
            "deleted: page 3 offset 8200 freeblock\r\n"
            "王五,2021-01-03 10:00:00,接收,\"ok\",\r\n");

  // The page title uses the device name as given, with its space kept, followed by the category
  // title.
  const std::string html = ReadFileBytes(exportFolder / "网页" / "短信.html");
  EXPECT_NE(html.find("<title>iPhone 张 短信</title>"), std::string::npos);
  EXPECT_NE(html.find("<font color=\"#474747\">联系人</font></th><th"), std::string::npos);
  // Text exactly as stored, record markup escaped; the last column says where a row was found.
  EXPECT_NE(html.find(">say \"hi\"</font>&nbsp;</td><td"), std::string::npos);
  EXPECT_NE(html.find(">page 3 offset 8200 freeblock</font>&nbsp;</td></tr>"), std::string::npos);
  EXPECT_NE(html.find(">位置</font></th>"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;bold&lt;/b&gt; &amp; 😀"), std::string::npos);
  EXPECT_EQ(html.find("<b>bold"), std::string::npos);
  EXPECT_EQ(html.find('\x1f'), std::string::npos);
  EXPECT_EQ(html.find("$List"), std::string::npos);
  // Only the deleted row is orange and carries the icon.
  int rows = 0;
  // Each row is cut from its <tr align to the next </tr>. Only the 李四 row, the deleted message,
  // may carry the icon and the orange font, and only the live rows use 484848.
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

TEST(ExportWriterTest, TimesAreInTheChosenZoneAndTheirTitleSaysWhich) {
  struct Case {
    const char* tz;
    const char* label;
    const char* time;
  };
  // One stored time is given as a plain zone name, as a name with a leading colon and as a full
  // zoneinfo path; TimeZoneLabel must reduce each of these to the bare zone name. CsvText is read
  // without BeginExport, so no files are written.
  const Case kCases[] = {
      {"UTC", "UTC", "2021-01-01 10:00:00"},
      {":Asia/Shanghai", "Asia/Shanghai", "2021-01-01 18:00:00"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York", "2021-01-01 05:00:00"},
  };
  // TZ is put back after the loop; if it was unset before, UTC is set instead.
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(TimeZoneLabel(), c.label);
    CExportWriter w(Label(5), nullptr, ChineseLang());
    ThreeMessages().Write(w);
    const std::string csv = w.CsvText();
    EXPECT_EQ(csv.substr(0, csv.find('\n') + 1),
              std::string("联系人,时间 (") + c.label + "),类型,内容,删除\r\n");
    // No space behind the time: the cell is the time alone.
    EXPECT_NE(csv.find(std::string("张三,") + c.time + ",发送,"), std::string::npos) << csv;
  }
  setenv("TZ", before.empty() ? "UTC" : before.c_str(), 1);
  tzset();
}

TEST(ExportWriterTest, LongTablesAreSplitIntoLinkedPages) {
  struct Case {
    const char* what;
    int rows;
    std::vector<int> perPage;
  };
  // 4500 rows at 2000 per page make three pages of 2000, 2000 and 500; exactly 2000 rows still fit
  // on one page, with no links.
  const Case kCases[] = {
      {"a short table is one page", 3, {3}},
      {"exactly one page", 2000, {2000}},
      {"three pages", 4500, {2000, 2000, 500}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // With an empty lookup the names are the keys, and the pages lie in the export folder itself.
    CExportWriter w(Label(5), nullptr, {});
    ASSERT_EQ(BeginExport(w, dir.path(), "D"), 1);
    const RecordKind kind = TwoColumns();
    BeginRecords(w, kind, c.rows);
    for (int i = 0; i < c.rows; ++i) WriteRecord(w, Row("n" + std::to_string(i), "t"), nullptr);
    ASSERT_EQ(SaveExport(w), 1) << w.LastError();
    int next = 0;
    for (size_t page = 0; page < c.perPage.size(); ++page) {
      SCOPED_TRACE(page);
      // The first page has no number and later pages count from 2, so page index 2 reads
      // ShortMessage_3.html.
      const std::string name =
          page == 0 ? "ShortMessage.html" : "ShortMessage_" + std::to_string(page + 1) + ".html";
      const std::string html = ReadFileBytes(w.ExportFolder() / name);
      size_t rows = 0;
      for (size_t at = html.find("<tr align"); at != std::string::npos;
           at = html.find("<tr align", at + 1)) {
        ++rows;
      }
      EXPECT_EQ(rows, static_cast<size_t>(c.perPage[page]));
      // Rows continue in order from one page to the next.
      EXPECT_NE(html.find(">n" + std::to_string(next) + "<"), std::string::npos);
      next += c.perPage[page];
      EXPECT_EQ(html.find("$PageLinks"), std::string::npos);
      // Text wraps between words, not inside them.
      EXPECT_EQ(html.find("break-all"), std::string::npos);
      const bool linked = c.perPage.size() > 1;
      EXPECT_EQ(html.find("class=\"pages\"") != std::string::npos, linked);
      if (linked) {
        for (size_t other = 0; other < c.perPage.size(); ++other) {
          const std::string target = other == 0
                                         ? "ShortMessage.html"
                                         : "ShortMessage_" + std::to_string(other + 1) + ".html";
          // A page links to every other page and never to itself.
          EXPECT_EQ(html.find("href=\"" + target + "\"") != std::string::npos, other != page)
              << target;
        }
      }
    }
    // No file is made past the last page; for 4500 rows there is no ShortMessage_4.html.
    EXPECT_FALSE(fs::exists(w.ExportFolder() /
                            ("ShortMessage_" + std::to_string(c.perPage.size() + 1) + ".html")));
  }
}

TEST(ExportWriterTest, LinesNeverPushProgressPastTheSavingStages) {
  // One conversation selected, five messages written: the per-item step must not add up to 5 x 56.
  // The lines share the points between the header (6) and saving (60).
  TempDir dir;
  RecordingProgress progress;
  CExportWriter w(Label(5), &progress, ChineseLang());
  ASSERT_EQ(BeginExport(w, dir.path(), "iPhone"), 1);
  const RecordKind kind = TwoColumns();
  const Row row("x", "y");
  BeginRecords(w, kind, 1);
  for (int i = 0; i < 5; ++i) WriteRecord(w, row, nullptr);
  // Only one add: with one record declared, the first line takes all 54 points, and the four later
  // lines add nothing, so progress stops at 60.
  const std::vector<std::string> expected = {"set 4", "set 6", "add 54.000000"};
  EXPECT_EQ(progress.calls, expected);
}

TEST(ExportWriterTest, NoImageFolderWithoutDeletedRows) {
  TempDir dir;
  CExportWriter w(Label(4), nullptr, ChineseLang());
  ASSERT_EQ(BeginExport(w, dir.path(), "Dev"), 1);
  const RecordKind kind = TwoColumns(ColumnType::kField);
  BeginRecords(w, kind, 1);
  WriteRecord(w, Row("1", "2"), nullptr);
  ASSERT_EQ(SaveExport(w), 1);
  EXPECT_TRUE(fs::exists(w.ExportFolder() / "网页" / "Contacts.html"));
  // With no deleted row no icon is needed, so no image folder is made.
  EXPECT_FALSE(fs::exists(w.ExportFolder() / "网页" / "image"));
  EXPECT_EQ(ReadFileBytes(w.ExportFolder() / "表格" / "Contacts.csv"),
            "\xEF\xBB\xBF"
            "a,b,删除\r\n1,2,\r\n");
}

TEST(ExportWriterTest, CsvEncodings) {
  struct Case {
    const char* what;
    const char* option;
    std::string bytes;
    size_t replaced;
  };
  // The lookup has no ExportColRecovered key, so the last title falls back to deleted. GBK cannot
  // hold the emoji, so it is written as ? and ReplacedCharacters counts 1.
  const Case kCases[] = {
      {"default utf-8 with mark", "utf8-bom",
       "\xEF\xBB\xBF\xE4\xB8\xAD,\xF0\x9F\x98\x80,deleted\r\n", 0},
      {"plain utf-8", "UTF8", "\xE4\xB8\xAD,\xF0\x9F\x98\x80,deleted\r\n", 0},
      {"gbk loses the emoji and counts it", "gbk", "\xD6\xD0,?,deleted\r\n", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Names are accepted in upper or lower case, as UTF8 and gbk show; latin1 is refused.
    const auto encoding = ParseCsvEncoding(c.option);
    ASSERT_TRUE(encoding.has_value());
    CExportWriter w(Label(5), nullptr, MapLang({{"Head", "中,😀"}}), *encoding);
    ASSERT_EQ(BeginExport(w, dir.path(), "D"), 1);
    const RecordKind kind = TwoColumns();
    BeginRecords(w, kind, 1);
    ASSERT_EQ(SaveExport(w), 1);
    // Without a language the names are the keys and the CSV lies in the export folder itself.
    EXPECT_EQ(w.ExportFolder(), dir.path() / "D" / Today() / "ShortMessage");
    EXPECT_EQ(ReadFileBytes(w.ExportFolder() / "ShortMessage.csv"), c.bytes);
    EXPECT_EQ(w.ReplacedCharacters(), c.replaced);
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
    CExportWriter w(Label(5), nullptr,
                    MapLang({{"QQChatRecord", "QQ"}, {"ShortMessage", "SMS/MMS"}}));
    ASSERT_EQ(BeginExport(w, root, name), 1);
    const RecordKind kind = TwoColumns();
    BeginRecords(w, kind, 1);
    ASSERT_EQ(SaveExport(w), 1);
    // weakly_canonical folds away any .. steps, so a file lies under root only if its relative
    // path is not empty and does not start with ..
    for (const fs::path& file : w.WrittenFiles()) {
      const fs::path rel = fs::relative(fs::weakly_canonical(file), root);
      EXPECT_NE(*rel.begin(), "..") << file;
      EXPECT_FALSE(rel.empty());
    }
    // <root>/<device>/<date>/<title>; an empty device name adds no level.
    const fs::path deviceLevel = w.ExportFolder().parent_path().parent_path();
    EXPECT_EQ(*name ? deviceLevel.parent_path() : deviceLevel, root);
    // The slash in the title is dropped; it does not make a subfolder.
    EXPECT_EQ(w.ExportFolder().filename(), "SMSMMS");
  }
}

TEST(ExportWriterTest, UnwritableFileIsReportedAndTheRestIsWritten) {
  TempDir dir;
  CExportWriter w(Label(5), nullptr, ChineseLang());
  ASSERT_EQ(BeginExport(w, dir.path(), "D"), 1);
  // A folder where the CSV file should go cannot be replaced by it.
  fs::create_directories(w.ExportFolder() / "表格" / "短信.csv" / "keep");
  const RecordKind kind = TwoColumns();
  BeginRecords(w, kind, 1);
  WriteRecord(w, Row("x", ""), nullptr);
  // Saving returns 0 and the error names the file, but the HTML page is still written.
  EXPECT_EQ(SaveExport(w), 0);
  EXPECT_NE(w.LastError().find("短信.csv"), std::string::npos);
  EXPECT_TRUE(fs::exists(w.ExportFolder() / "网页" / "短信.html"));
}

TEST(ExportWriterTest, FullDiskIsAnErrorAndLeavesNoCutOffFile) {
  TempDir dir;
  CExportWriter w(Label(5), nullptr, ChineseLang());
  ASSERT_EQ(BeginExport(w, dir.path(), "D"), 1);
  const RecordKind kind = TwoColumns();
  BeginRecords(w, kind, 1);
  // A 64 KiB name makes the CSV far larger than the 4096-byte limit set below.
  WriteRecord(w, Row(std::string(64 * 1024, 'x'), ""), nullptr);

  // A file-size limit fails writes the way a full disk does.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process; with the signal
  // ignored, the write fails with an error instead. The limit and the handler are restored before
  // any check.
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

TEST(ExportWriterTest, CsvFieldsAreExactAndFormulasDefused) {
  struct Case {
    const char* what;
    std::string text;
    bool quote;
    std::string csv;
  };
  // A comma or line break makes a field quoted and inner quotes are doubled; quote forces quotes.
  // Text that starts with =, @, a tab, or a minus that begins more than a number gets a leading '
  // inside quotes. A phone number led by + and -3.5 stay bare.
  const Case kCases[] = {
      {"comma kept, field quoted", "black pepper, cumin", false, "\"black pepper, cumin\""},
      {"digits and comma", "000,1111", false, "\"000,1111\""},
      {"plain field stays bare", "张三", false, "张三"},
      {"line break quoted", "a\nb", false, "\"a\nb\""},
      {"free text always quoted", "ok", true, "\"ok\""},
      {"formula", "=HYPERLINK(\"http://x\")", true, "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"command", "=cmd|' /C calc'!A0", false, "\"'=cmd|' /C calc'!A0\""},
      {"at sign", "@SUM(A1)", false, "\"'@SUM(A1)\""},
      {"leading tab", "\tx", false, "\"'\tx\""},
      {"minus formula", "-2+3+cmd|x", false, "\"'-2+3+cmd|x\""},
      {"phone number is no formula", "+1 555-000-1111", false, "+1 555-000-1111"},
      {"negative number is no formula", "-3.5", false, "-3.5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CsvField(c.text, c.quote), c.csv);
  }
}

TEST(ExportWriterTest, JsonLinesCarryNamedFieldsExactTextAndWhereFound) {
  setenv("TZ", "UTC", 1);
  tzset();
  TempDir dir;
  // JSON is on and HTML is off, which the missing 网页 folder checks.
  CExportWriter w(Label(5), nullptr, ChineseLang(), CsvEncoding::kUtf8Bom,
                  ExportFormats{true, false, true});
  ASSERT_EQ(BeginExport(w, dir.path(), "D"), 1);
  ThreeMessages messages;
  // JSON keeps formula text as it is, unlike CsvField.
  messages.m1.m_text = "=HYPERLINK(\"x\")";
  messages.m2.m_origin.m_walFrame = 7;
  messages.Write(w);
  ASSERT_EQ(SaveExport(w), 1) << w.LastError();
  EXPECT_FALSE(fs::exists(w.ExportFolder() / "网页"));
  const std::string text = ReadFileBytes(w.ExportFolder() / "JSON" / "短信.jsonl");
  std::vector<nlohmann::json> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["group"], "张三");
  EXPECT_EQ(lines[0]["text"], "=HYPERLINK(\"x\")");
  EXPECT_EQ(lines[0]["time"], "2021-01-01 10:00:00");
  // time_unix keeps the stored seconds next to the printed time. found is null for a row that was
  // not carved; for m2 it holds page, offset and wal_frame.
  EXPECT_EQ(lines[0]["time_unix"], 1609495200.0);
  EXPECT_EQ(lines[0]["deleted"], false);
  EXPECT_TRUE(lines[0]["found"].is_null());
  EXPECT_EQ(lines[1]["deleted"], true);
  EXPECT_EQ(lines[1]["found"]["page"], 3);
  EXPECT_EQ(lines[1]["found"]["offset"], 8200);
  EXPECT_EQ(lines[1]["found"]["wal_frame"], 7);
  EXPECT_FALSE(lines[1].contains("contact")) << "the group already names the conversation";
}

TEST(ExportWriterTest, ExportFormatLists) {
  // Names match in any case and are separated by commas; an empty list, a trailing comma or any
  // unknown name rejects the whole list.
  auto all = ParseExportFormats("JSON,csv,html");
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->csv && all->html && all->json);
  auto json = ParseExportFormats("json");
  ASSERT_TRUE(json.has_value());
  EXPECT_FALSE(json->csv || json->html);
  for (const char* bad : {"", "csv,", "xml", "csv,pdf"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseExportFormats(bad).has_value());
  }
}

}  // namespace
}  // namespace tarsen
