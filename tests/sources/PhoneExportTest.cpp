// CSV lines and HTML rows of the messages, contacts and call-history exports against small golden
// files (tests/sources/golden). TARSEN_UPDATE_GOLDEN=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pipeline/CategoryTable.h"
#include "report/ExportWriter.h"
#include "sources/phone/AddressBookDB.h"
#include "sources/phone/CallHistoryDB.h"
#include "sources/phone/MessageDB.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

LangLookup Lang() {
  return fixtures::LangOf(
      {{"ExportHeadMessage", "联系人,时间,类型,内容"},
       {"ExportHeadAddrBook",
        "姓名,电话1,电话2,电话3,电话4,电话5,电话6,邮箱,,,网址,,,职位,,地址,公司"},
       {"ExportHeadCallHistory", "姓名,号码,时间,类型,时长"},
       {"ExportColRecovered", "删除/位置"},
       {"FoundAt", "位置"},
       {"Send", "发送"},
       {"Receive", "接收"},
       {"DialledCall", "呼出"},
       {"IncomingCall", "呼入"},
       {"Second", "秒"},
       {"CancelledCall", "未接通"},
       {"NoAnswer", "未接来电"},
       {"FaceTimeVideo", "FaceTime 视频"}});
}

// Writes the records (each under its group, if any) as the export driver does.
template <typename Record>
void WriteAll(CExportWriter& writer, const RecordKind& kind,
              const std::vector<std::pair<Record*, const FriendItem*>>& records) {
  BeginRecords(writer, kind, static_cast<int>(records.size()));
  for (const auto& [record, group] : records) WriteRecord(writer, *record, group);
}

void CompareGolden(const std::string& name, const std::string& actual) {
  std::filesystem::path path = std::filesystem::path(TARSEN_SOURCES_GOLDEN_DIR) / name;
  if (std::getenv("TARSEN_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, fixtures::ReadFileBytes(path)) << name;
}

class PhoneExport : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(PhoneExport, MessagesLinesMatchGolden) {
  DBITEM_MsgFriend conversation;
  conversation.m_name = "张三";
  DBITEM_Message deleted, earlier, sent, received;
  deleted.m_deleted = 1;
  deleted.m_time = 1578307200.0;
  deleted.m_text = "删掉的, \"引号\" 😀";
  // The sent message as it read before it was edited: its own colour, no deletion mark.
  MarkEarlierVersion(earlier);
  earlier.m_isSent = 1;
  earlier.m_time = 1578307260.5;
  earlier.m_text = "Hello, wrold";
  sent.m_isSent = 1;
  sent.m_time = 1578307260.5;
  sent.m_text = "Hello, world";
  received.m_time = 1578307320.0;
  received.m_text = "<b>ok</b>";
  conversation.m_children = {&deleted, &earlier, &sent, &received};
  deleted.m_origin.m_carved = true;
  deleted.m_origin.m_page = 12;
  deleted.m_origin.m_offset = 45123;
  deleted.m_origin.m_site = CarveSite::kFreeblock;
  earlier.m_origin = deleted.m_origin;
  earlier.m_origin.m_offset = 45300;
  CExportWriter writer(FindCategory(5)->Label(), nullptr, Lang());
  WriteAll<DBITEM_Message>(writer, MessageRecordKind(),
                           {{&deleted, &conversation},
                            {&earlier, &conversation},
                            {&sent, &conversation},
                            {&received, &conversation}});
  CompareGolden("messages.csv", writer.CsvText());
  CompareGolden("messages.rows.html", writer.TableRows());
  EXPECT_TRUE(writer.HasDeleted());
}

TEST_F(PhoneExport, ContactsLinesMatchGolden) {
  DBITEM_AdrBFriend many, single, comma;
  many.m_displayName = "王五";
  many.m_phones = {"1", "2", "3", "4", "5", "6", "7", "8"};
  many.m_firstPhonetic = "1";
  many.m_email = "wang@example.com";
  many.m_jobTitle = "Engineer";
  many.m_address = "1 Infinite Loop 95014 Cupertino";
  many.m_organization = "Apple Inc.";
  single.m_displayName = "Boss";
  single.m_phones = {"+1 555-000-1111"};
  single.m_firstPhonetic = "+1 555-000-1111";
  single.m_deleted = 1;
  comma.m_displayName = "LiLei, Jr.";
  CExportWriter writer(FindCategory(4)->Label(), nullptr, Lang());
  WriteAll<DBITEM_AdrBFriend>(writer, ContactRecordKind(),
                              {{&many, nullptr}, {&single, nullptr}, {&comma, nullptr}});
  CompareGolden("contacts.csv", writer.CsvText());
  CompareGolden("contacts.rows.html", writer.TableRows());
}

TEST_F(PhoneExport, CallHistoryLinesMatchGolden) {
  DBITEM_CallHistory out, in, cancelled;
  out.m_name = "张三";
  out.m_address = "+8613800138000";
  out.m_rawDate = 600000000.5;
  out.m_time = out.m_rawDate + 978307200.0;
  out.m_originated = 1;
  out.m_duration = 65.0f;
  in.m_name = "UnknownContacts";
  in.m_address = "10086";
  in.m_time = 1578307300.0;
  in.m_callType = 8;
  in.m_duration = 12.5f;
  in.m_deleted = 1;
  cancelled.m_name = "Smith, John";
  cancelled.m_address = "5551234567";
  cancelled.m_time = 1578307400.0;
  CExportWriter writer(FindCategory(3)->Label(), nullptr, Lang());
  WriteAll<DBITEM_CallHistory>(writer, CallRecordKind(),
                               {{&out, nullptr}, {&in, nullptr}, {&cancelled, nullptr}});
  CompareGolden("callhistory.csv", writer.CsvText());
  CompareGolden("callhistory.rows.html", writer.TableRows());
}

TEST_F(PhoneExport, JsonGivesNullForAnUnknownName) {
  DBITEM_CallHistory call;
  call.m_name = "未知联系人";
  call.m_nameUnknown = true;
  call.m_address = "10086";
  DBITEM_AdrBFriend contact;
  contact.m_displayName = "未知联系人";
  contact.m_nameUnknown = true;
  struct Case {
    const char* what;
    const RecordKind& kind;
    const BaseItem& record;
    int code;
  };
  const Case kCases[] = {{"call", CallRecordKind(), call, 3},
                         {"contact", ContactRecordKind(), contact, 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CExportWriter writer(FindCategory(c.code)->Label(), nullptr, Lang(), CsvEncoding::kUtf8,
                         {true, true, true});
    BeginRecords(writer, c.kind, 1);
    WriteRecord(writer, c.record, nullptr);
    EXPECT_NE(writer.JsonText().find("\"name\":null"), std::string::npos) << writer.JsonText();
    // The table still shows the text of the export's language.
    EXPECT_NE(writer.CsvText().find("未知联系人"), std::string::npos);
  }
}

// Each state has its own words in the last CSV column, the last HTML column and JSON "state": a
// row carved from a damaged database is neither live nor deleted, nor is an earlier version.
TEST_F(PhoneExport, RecordStatesAreNamedInEveryFormat) {
  DBITEM_MsgFriend conversation;
  conversation.m_name = "Bob";
  DBITEM_Message live, deleted, damaged, earlier;
  deleted.m_deleted = 1;
  damaged.m_state = RecordState::kDamagedDatabase;
  MarkEarlierVersion(earlier);
  for (DBITEM_Message* m : {&deleted, &damaged, &earlier}) {
    m->m_origin.m_carved = true;
    m->m_origin.m_page = 7;
    m->m_origin.m_offset = 28700;
    m->m_origin.m_site = m == &damaged ? CarveSite::kCell : CarveSite::kFreeblock;
  }
  ExportFormats formats;
  formats.json = true;
  CExportWriter writer(FindCategory(5)->Label(), nullptr, Lang(), CsvEncoding::kUtf8Bom, formats);
  WriteAll<DBITEM_Message>(writer, MessageRecordKind(),
                           {{&live, &conversation},
                            {&deleted, &conversation},
                            {&damaged, &conversation},
                            {&earlier, &conversation}});
  const std::string csv = writer.CsvText();
  EXPECT_NE(csv.find(",\r\n"), std::string::npos);
  EXPECT_NE(csv.find(",deleted: page 7 offset 28700 freeblock\r\n"), std::string::npos);
  EXPECT_NE(csv.find(",recovered from a damaged database: page 7 offset 28700 cell\r\n"),
            std::string::npos);
  EXPECT_NE(csv.find(",earlier version: page 7 offset 28700 freeblock\r\n"), std::string::npos);
  EXPECT_NE(writer.TableRows().find("recovered from a damaged database: page 7 offset 28700 cell"),
            std::string::npos);
  EXPECT_NE(writer.TableRows().find("earlier version: page 7 offset 28700 freeblock"),
            std::string::npos);
  // One JSON line per record, in the order written.
  std::vector<std::string> lines;
  std::istringstream json(writer.JsonText());
  for (std::string line; std::getline(json, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  const struct {
    const char* state;
    bool deleted;
  } kExpected[] = {{"live", false},
                   {"deleted", true},
                   {"recovered from a damaged database", false},
                   {"earlier version", false}};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_NE(lines[i].find(std::string("\"state\":\"") + kExpected[i].state + "\""),
              std::string::npos);
    EXPECT_NE(lines[i].find(kExpected[i].deleted ? "\"deleted\":true" : "\"deleted\":false"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace tarsen
