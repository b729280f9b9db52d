// Messages on generated sms.db files of both handle-table generations and on a real iOS 12.4 file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

#include "carver/SqliteCarver.h"
#include "core/Diagnostics.h"
#include "sources/common/SourceKit.h"
#include "sources/phone/AddressBookDB.h"
#include "sources/phone/MessageDB.h"
#include "tools/fixtures/AddressBookFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/SmsFixture.h"

namespace tarsen {
namespace {

using fixtures::SmsSchema;

// No free pages and no deleted record left in it: every carved row is a live one found again.
constexpr int kRealIos124Recovered = 0;

struct Loaded {
  std::multimap<std::string, const DBITEM_Message*> byText;
  std::map<std::string, const DBITEM_MsgFriend*> conversationByKey;
  int total = 0;
};

Loaded Index(const CMessageDB& db) {
  Loaded out;
  for (const DBITEM_MsgFriend* c : db.Conversations()) {
    out.conversationByKey[c->m_key] = c;
    for (const BaseItem* item : c->m_children) {
      const auto* m = static_cast<const DBITEM_Message*>(item);
      out.byText.emplace(m->m_text, m);
      ++out.total;
    }
  }
  return out;
}

struct Generation {
  const char* what;
  SmsSchema schema;
  int expectedCells;
};
const Generation kGenerations[] = {
    {"iOS 10: 5-column handle, dates in seconds", SmsSchema::kIos10, 60},
    {"iOS 12: 6-column handle, dates and read times in nanoseconds", SmsSchema::kIos12, 68},
};

TEST(MessageDB, RecoversEveryDeletedMessageStillInTheFile) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.what);
    fixtures::TempDir dir;
    // The default size is the demo backup's, where chance matches showed up first.
    fixtures::SmsFixture sms = fixtures::BuildSmsDb(dir.path(), {g.schema});
    fixtures::AddressBookFixture ab =
        fixtures::BuildAddressBookDb(dir.path(), fixtures::AddressBookSchema::kIos15);
    CAddressBookDB contacts;
    ASSERT_EQ(contacts.Open(ab.path.string(), 0), 1);
    CMessageDB db(nullptr, &contacts);
    ASSERT_EQ(db.Open(sms.path.string(), 0), 1);
    EXPECT_EQ(db.ExpectedCellCount(), g.expectedCells);

    std::vector<fixtures::SmsFixtureMessage> recoverable = sms.RecoverableDeleted();
    int deletedTotal = 0, liveTotal = 0;
    for (const auto& m : sms.messages) (m.deleted ? deletedTotal : liveTotal)++;
    ASSERT_GT(recoverable.size(), static_cast<size_t>(deletedTotal / 2));

    Loaded loaded = Index(db);
    for (const auto& expected : recoverable) {
      SCOPED_TRACE(expected.text);
      // Junk rows carved from partly overwritten copies may share the text; one must be exact.
      bool exact = false;
      auto [first, last] = loaded.byText.equal_range(expected.text);
      for (auto it = first; it != last; ++it) {
        const DBITEM_Message& m = *it->second;
        exact = exact ||
                (m.m_deleted == 1 && m.m_guid == expected.guid &&
                 std::abs(m.m_time - expected.unixTime) < 1e-3 && m.m_isSent == expected.isSent &&
                 m.m_uncanonicalizedId == expected.conversationKey &&
                 m.m_sender == (expected.isSent ? &db.SelfConversation() : m.m_owner));
      }
      EXPECT_TRUE(exact);
    }
    std::set<std::string> liveGuids, deletedGuids;
    for (const auto& expected : sms.messages) {
      if (expected.deleted) deletedGuids.insert(expected.guid);
      if (expected.deleted) continue;
      liveGuids.insert(expected.guid);
      auto found = loaded.byText.find(expected.text);
      ASSERT_NE(found, loaded.byText.end()) << expected.text;
      EXPECT_EQ(found->second->m_deleted, 0) << expected.text;
    }
    // Live rows the carver finds again are dropped, and a record header matched by chance inside
    // other bytes yields no message: every carved message is one that was deleted.
    for (const auto& [text, m] : loaded.byText) {
      if (m->m_deleted) {
        EXPECT_FALSE(liveGuids.count(m->m_guid)) << text;
        EXPECT_TRUE(deletedGuids.count(m->m_guid)) << "junk row: " << text;
      }
    }
    EXPECT_EQ(db.LiveCount(), liveTotal);
    EXPECT_GE(db.RecoveredCount(), static_cast<int>(recoverable.size()));
    EXPECT_LE(db.RecoveredCount(), deletedTotal);

    // "+86" followed by the bare number finds the contact stored with no-break spaces.
    ASSERT_TRUE(loaded.conversationByKey.count("+8613800138000"));
    EXPECT_EQ(loaded.conversationByKey["+8613800138000"]->m_name, "张三");
    ASSERT_TRUE(loaded.conversationByKey.count("alice@example.com"));
    EXPECT_EQ(loaded.conversationByKey["alice@example.com"]->m_name, "alice@example.com");
    ASSERT_TRUE(loaded.conversationByKey.count("未知号码_4"));
    EXPECT_EQ(db.SelfConversation().m_name, "本机号码");
  }
}

TEST(MessageDB, OrdersDeletedFirstInCarverOrder) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  fixtures::SmsFixture sms = fixtures::BuildSmsDb(dir.path(), {SmsSchema::kIos12, 40, 5, true});
  CMessageDB db(nullptr, nullptr);
  ASSERT_EQ(db.Open(sms.path.string(), 0), 1);
  const auto& conversations = db.Conversations();
  ASSERT_FALSE(conversations.empty());
  bool seenClean = false;
  for (const DBITEM_MsgFriend* c : conversations) {
    SCOPED_TRACE(c->m_key);
    // Conversations holding carved messages lead the list.
    if (!c->m_deleted) seenClean = true;
    EXPECT_FALSE(c->m_deleted && seenClean);
    int deleted = 0;
    bool seenLive = false;
    for (const BaseItem* item : c->m_children) {
      if (item->m_deleted) {
        ++deleted;
        EXPECT_FALSE(seenLive) << "a carved message follows a live one";
      } else {
        seenLive = true;
      }
    }
    EXPECT_EQ(c->m_deletedCount, deleted);
    // No contacts: conversations are named by their key.
    EXPECT_EQ(c->m_name, c->m_key);
  }
  // Carved messages keep the carver's order inside a conversation. A conversation moves to the
  // front when its first carved message is attached; carved rows are attached last to first, so
  // the list opens with the conversation whose last carved row comes earliest.
  std::map<std::string, size_t> carverPosition;
  CarveRequest request;
  request.m_profile = kCarveProfileMessage;
  request.m_expectedColumns = db.ExpectedCellCount();
  CarveFile(sms.path, request, [&](const CarvedRow& row) {
    carverPosition.emplace(row.m_cells[1].m_text, carverPosition.size());
  });
  size_t earliestLast = SIZE_MAX;
  const DBITEM_MsgFriend* leading = nullptr;
  for (const DBITEM_MsgFriend* c : conversations) {
    size_t last = 0;
    for (const BaseItem* item : c->m_children) {
      if (!item->m_deleted) break;
      size_t at = carverPosition.at(static_cast<const DBITEM_Message*>(item)->m_guid);
      EXPECT_GE(at, last);
      last = at;
    }
    if (c->m_deleted && last < earliestLast) {
      earliestLast = last;
      leading = c;
    }
  }
  EXPECT_EQ(conversations.front(), leading);
}

// A deleted row that repeats a live message's time, handle and first 80 characters is that message
// again (a re-sent or re-synced copy under a new GUID), even when the text differs further on.
TEST(MessageDB, DropsCarvedCopiesByDuplicateKey) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  fixtures::SmsFixture sms = fixtures::BuildSmsDb(dir.path(), {SmsSchema::kIos12, 12, 0, false});
  const std::string longText = sms.messages[5].text;  // the message longer than 80 characters
  ASSERT_GT(longText.size(), 100u);
  fixtures::ExecSql(sms.path,
                    "PRAGMA secure_delete=OFF;"
                    "INSERT INTO message (guid, text, handle_id, service, account, account_guid, "
                    "date, date_read, date_delivered, is_sent) SELECT 'C0DE' || substr(guid, 5), "
                    "text || ' and a different ending', handle_id, service, account, account_guid, "
                    "date, date_read, date_delivered, is_sent FROM message WHERE ROWID = 6;"
                    "INSERT INTO message (guid, text, handle_id, service, account, account_guid, "
                    "date, date_read, date_delivered, is_sent) SELECT 'BEEF' || substr(guid, 5), "
                    "'another text', handle_id, service, account, account_guid, date, date_read, "
                    "date_delivered, is_sent FROM message WHERE ROWID = 6;"
                    "DELETE FROM message WHERE ROWID > 12;");
  CMessageDB db(nullptr, nullptr);
  ASSERT_EQ(db.Open(sms.path.string(), 0), 1);
  Loaded loaded = Index(db);
  EXPECT_EQ(db.LiveCount(), 12);
  EXPECT_EQ(db.RecoveredCount(), 1);
  EXPECT_EQ(loaded.byText.count(longText + " and a different ending"), 0u);
  ASSERT_EQ(loaded.byText.count("another text"), 1u);
  EXPECT_EQ(loaded.byText.find("another text")->second->m_deleted, 1);
}

// An edit that changes a message's size frees its old record: the text it had before comes back
// as an earlier version of the live message (not a deleted one), with where it lay; a freed record
// whose text is the live one's (another column changed) adds nothing; a deleted row beside them
// stays deleted.
TEST(MessageDB, KeepsEarlierVersionsOfEditedMessages) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  fixtures::SmsFixture sms = fixtures::BuildSmsDb(dir.path(), {SmsSchema::kIos12, 12, 0, false});
  const std::string before7 = sms.messages[6].text;
  const std::string deleted4 = sms.messages[3].text;
  fixtures::ExecSql(sms.path,
                    "PRAGMA secure_delete=OFF;"
                    "UPDATE message SET text = 'edited: ' || text || ' (and longer)' "
                    "WHERE ROWID = 7;"
                    "UPDATE message SET subject = 'a subject added later' WHERE ROWID = 9;"
                    "DELETE FROM message WHERE ROWID = 4;");
  CMessageDB db(nullptr, nullptr);
  ASSERT_EQ(db.Open(sms.path.string(), 0), 1);
  Loaded loaded = Index(db);
  EXPECT_EQ(db.LiveCount(), 11);
  EXPECT_EQ(db.RecoveredCount(), 2);
  ASSERT_EQ(loaded.byText.count(deleted4), 1u);
  EXPECT_STREQ(RecordStateText(*loaded.byText.find(deleted4)->second), "deleted");
  for (const std::string& text : {before7}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(loaded.byText.count(text), 1u);
    const DBITEM_Message* earlier = loaded.byText.find(text)->second;
    // Kept among the recovered records as the log's earlier versions are, with where it lay.
    EXPECT_EQ(earlier->m_deleted, 1);
    EXPECT_EQ(earlier->m_state, RecordState::kEarlierVersion);
    EXPECT_FALSE(IsDeletedRecord(*earlier));
    EXPECT_TRUE(earlier->m_origin.m_carved);
    EXPECT_NE(earlier->m_origin.m_site, CarveSite::kCell);
    ASSERT_EQ(loaded.byText.count("edited: " + text + " (and longer)"), 1u);
    const DBITEM_Message* current = loaded.byText.find("edited: " + text + " (and longer)")->second;
    EXPECT_EQ(current->m_deleted, 0);
    EXPECT_EQ(current->m_guid, earlier->m_guid);
  }
}

TEST(MessageDB, MissingOrForeignFilesLoadNothing) {
  fixtures::TempDir dir;
  CMessageDB missing(nullptr, nullptr);
  EXPECT_EQ(missing.Open((dir.path() / "absent.db").string(), 0), 0);
  EXPECT_TRUE(missing.Conversations().empty());

  std::filesystem::path junk = dir.path() / "junk.db";
  fixtures::WriteFileBytes(junk, std::string(8192, 'x'));
  CMessageDB foreign(nullptr, nullptr);
  EXPECT_EQ(foreign.Open(junk.string(), 0), 1);
  EXPECT_TRUE(foreign.Conversations().empty());
}

// The Magnet CTF 2020 phone (iOS 12.4): 105 messages, all joined to a handle, no free pages.
TEST(MessageDB, RealIos124File) {
  std::filesystem::path sample =
      fixtures::SharedFixture("real-samples/magnetctf2020-ios12.4-sms/sms.db");
  if (sample.empty()) GTEST_SKIP() << "shared samples not present";
  fixtures::TempDir dir;
  std::filesystem::copy_file(sample, dir.path() / "sms.db");
  CMessageDB db(nullptr, nullptr);
  ASSERT_EQ(db.Open((dir.path() / "sms.db").string(), 0), 1);
  EXPECT_EQ(db.ExpectedCellCount(), 68);
  EXPECT_EQ(db.LiveCount(), 105);
  EXPECT_EQ(db.RecoveredCount(), kRealIos124Recovered);
}

// sqlite3's own count of the message table.
int64_t SqliteCount(const std::filesystem::path& db, const char* sql) {
  sqlite3* handle = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      count = sqlite3_column_int64(query, 0);
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(handle);
  return count;
}

// Chats as the phone keeps them: a one-to-one chat per correspondent, a named group and an unnamed
// one; the owner's messages to a group carry no handle. Two attachment messages: a picture alone
// and a text with a picture inside it.
const char kChatsSql[] =
    "PRAGMA secure_delete=OFF;"
    "INSERT INTO chat (ROWID, guid, style, chat_identifier, service_name, display_name) VALUES "
    "(1, 'SMS;-;+8613800138000', 45, '+8613800138000', 'SMS', ''),"
    "(2, 'iMessage;-;alice@example.com', 45, 'alice@example.com', 'iMessage', NULL),"
    "(3, 'iMessage;+;chat100', 43, 'chat100', 'iMessage', 'Weekend trip'),"
    "(4, 'iMessage;+;chat200', 43, 'chat200', 'iMessage', '');"
    "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1), (2, 2), (3, 1), (3, 2), "
    "(4, 2), (4, 3);"
    "INSERT INTO chat_message_join (chat_id, message_id) SELECT handle_id, ROWID FROM message "
    "WHERE handle_id IN (1, 2);"
    "INSERT INTO message (guid, text, handle_id, date, is_from_me, is_sent) VALUES "
    "('AAAAAAAA-0000-0000-0000-000000000001', 'Who brings the tent?', 0, 600000000, 1, 1),"
    "('AAAAAAAA-0000-0000-0000-000000000002', 'I do', 2, 600000060, 0, 0),"
    "('AAAAAAAA-0000-0000-0000-000000000003', 'Same here', 1, 600000120, 0, 0),"
    "('AAAAAAAA-0000-0000-0000-000000000004', 'Dinner at eight', 0, 600000180, 1, 1),"
    "('AAAAAAAA-0000-0000-0000-000000000005', X'EFBFBC', 1, 600000240, 0, 0),"
    "('AAAAAAAA-0000-0000-0000-000000000006', 'Look ' || X'EFBFBC' || ' here', 0, 600000300, 1, 1),"
    "('AAAAAAAA-0000-0000-0000-000000000007', 'Lost the chat join', 0, 600000360, 1, 1);"
    "INSERT INTO chat_message_join (chat_id, message_id) SELECT CASE substr(guid, 36) WHEN '1' "
    "THEN 3 WHEN '2' THEN 3 WHEN '3' THEN 3 WHEN '4' THEN 4 WHEN '5' THEN 1 ELSE 1 END, ROWID "
    "FROM message WHERE guid LIKE 'AAAAAAAA-%' AND guid NOT LIKE '%7';"
    "CREATE TEMP TABLE files (ROWID, guid, filename, uti, mime_type, transfer_name);"
    "INSERT INTO files VALUES "
    "(1, 'AT-1', '~/Library/SMS/Attachments/9e/14/X/IMG_0066.HEIC', 'public.heic', 'image/heic', "
    "'IMG_0066.HEIC'),"
    "(2, 'AT-2', '~/Library/SMS/Attachments/2d/13/Y/IMG_0067.jpg', 'public.jpeg', NULL, NULL);"
    "INSERT INTO message_attachment_join (message_id, attachment_id) SELECT ROWID, CASE "
    "substr(guid, 36) WHEN '5' THEN 1 ELSE 2 END FROM message WHERE guid LIKE 'AAAAAAAA-%' AND "
    "substr(guid, 36) IN ('5', '6');";

TEST(MessageDB, GroupChatsAndAttachments) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.what);
    fixtures::TempDir dir;
    fixtures::SmsFixture sms = fixtures::BuildSmsDb(dir.path(), {g.schema, 24, 0, false});
    // iOS 12 also keeps the GUID an attachment was first sent under.
    fixtures::ExecSql(sms.path, std::string(kChatsSql) +
                                    (g.schema == SmsSchema::kIos12
                                         ? "INSERT INTO attachment (ROWID, guid, filename, uti, "
                                           "mime_type, transfer_name, original_guid) SELECT *, "
                                           "guid FROM files;"
                                         : "INSERT INTO attachment (ROWID, guid, filename, uti, "
                                           "mime_type, transfer_name) SELECT * FROM files;"));
    CMessageDB db(nullptr, nullptr);
    ASSERT_EQ(db.Open(sms.path.string(), 0), 1);
    // Nothing the database holds is dropped: group messages without a handle, messages in no chat.
    EXPECT_EQ(db.LiveCount(), SqliteCount(sms.path, "SELECT count(*) FROM message;"));
    Loaded loaded = Index(db);
    EXPECT_EQ(loaded.total, db.LiveCount());

    // A group is one conversation under its chat, named by the chat or else by its members.
    ASSERT_TRUE(loaded.conversationByKey.count("iMessage;+;chat100"));
    const DBITEM_MsgFriend& trip = *loaded.conversationByKey["iMessage;+;chat100"];
    EXPECT_EQ(trip.m_name, "Weekend trip");
    std::vector<std::pair<std::string, std::string>> lines;  // text, sender
    for (const BaseItem* item : trip.m_children) {
      const auto* m = static_cast<const DBITEM_Message*>(item);
      lines.emplace_back(m->m_text, m->m_sender->m_name);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Who brings the tent?", "本机号码"},
        {"I do", "alice@example.com"},
        {"Same here", "+8613800138000"}};
    EXPECT_EQ(lines, expected);
    ASSERT_TRUE(loaded.conversationByKey.count("iMessage;+;chat200"));
    EXPECT_EQ(loaded.conversationByKey["iMessage;+;chat200"]->m_name,
              "alice@example.com, 5551234567");
    EXPECT_EQ(loaded.conversationByKey["iMessage;+;chat200"]->m_children.size(), 1u);

    // The owner's message to a one-to-one chat stays with that correspondent; one in no chat is
    // kept under an unknown correspondent rather than dropped.
    ASSERT_EQ(loaded.byText.count("Look [IMG_0067.jpg, public.jpeg] here"), 1u);
    EXPECT_EQ(loaded.byText.find("Look [IMG_0067.jpg, public.jpeg] here")->second->m_owner,
              loaded.conversationByKey["+8613800138000"]);
    ASSERT_EQ(loaded.byText.count("Lost the chat join"), 1u);
    EXPECT_EQ(loaded.byText.find("Lost the chat join")->second->m_owner,
              loaded.conversationByKey["未知号码_0"]);

    // A picture sent alone shows its name and kind where the phone stores a placeholder.
    ASSERT_EQ(loaded.byText.count("[IMG_0066.HEIC, image/heic]"), 1u);
    const DBITEM_Message& picture = *loaded.byText.find("[IMG_0066.HEIC, image/heic]")->second;
    ASSERT_EQ(picture.m_attachments.size(), 1u);
    EXPECT_EQ(picture.m_attachments[0].name, "IMG_0066.HEIC");
    EXPECT_EQ(picture.m_owner, loaded.conversationByKey["+8613800138000"]);
  }
}

struct Damage {
  const char* what;
  bool cut;  // cut the file after the first message page; else overwrite that page
};

// A database damaged inside its message table: the live read stops early, which the diagnostics
// say, and the carver still finds the rows. Rows in allocated cells may be live rows the read never
// reached, so they are not called deleted; rows in free space still are.
TEST(MessageDB, DamagedDatabaseIsCarvedWithoutCallingLiveRowsDeleted) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  const Damage kDamages[] = {{"file cut short", true}, {"one page overwritten", false}};
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    fixtures::TempDir dir;
    fixtures::SmsFixture sms = fixtures::BuildSmsDb(dir.path(), {SmsSchema::kIos12, 200, 5, false});
    std::string bytes = fixtures::ReadFileBytes(sms.path);
    const size_t pageSize = 4096;
    // The page holding the 20th message: rows before and after it lie on other pages.
    const size_t at = bytes.find(sms.messages[20].guid + sms.messages[20].text);
    ASSERT_NE(at, std::string::npos);
    const size_t page = at / pageSize * pageSize;
    if (d.cut) {
      bytes.resize(page);
    } else {
      std::fill(bytes.begin() + static_cast<long>(page),
                bytes.begin() + static_cast<long>(page + pageSize), '\xff');
    }
    fixtures::WriteFileBytes(sms.path, bytes);

    CDiagnostics diagnostics;
    CMessageDB db(nullptr, nullptr);
    db.SetRunContext(&diagnostics, "messages");
    ASSERT_EQ(db.Open(sms.path.string(), 0), 1);
    EXPECT_TRUE(db.LoadFailed());
    EXPECT_FALSE(diagnostics.Empty());

    std::set<std::string> liveGuids;
    for (const auto& m : sms.messages) {
      if (!m.deleted) liveGuids.insert(m.guid);
    }
    // A live row whose cell was lost may still show as deleted through an older copy left in free
    // space; but no message shows both as deleted and as not, and no allocated cell as deleted.
    std::set<std::string> deletedGuids, keptGuids;
    int damagedFound = 0, liveShown = 0;
    for (const DBITEM_MsgFriend* c : db.Conversations()) {
      for (const BaseItem* item : c->m_children) {
        const auto& m = static_cast<const DBITEM_Message&>(*item);
        (m.m_deleted ? deletedGuids : keptGuids).insert(m.m_guid);
        if (liveGuids.count(m.m_guid) && !m.m_deleted) ++liveShown;
        if (m.m_origin.m_carved && m.m_origin.m_site == CarveSite::kCell) {
          EXPECT_EQ(m.m_deleted, 0) << m.m_text;
          EXPECT_EQ(m.m_state, RecordState::kDamagedDatabase) << m.m_text;
          EXPECT_STREQ(RecordStateText(m), "recovered from a damaged database");
          ++damagedFound;
        }
      }
    }
    for (const std::string& guid : deletedGuids) EXPECT_FALSE(keptGuids.count(guid)) << guid;
    EXPECT_EQ(damagedFound, db.DamagedCount());
    // The live rows past the damage come back, and so do deleted ones.
    EXPECT_GT(damagedFound, 0);
    // Every live message whose row still lies in the file is shown, and not as deleted.
    int survivors = 0;
    for (const auto& m : sms.messages) {
      if (!m.deleted && bytes.find(m.guid + m.text) != std::string::npos) ++survivors;
    }
    EXPECT_GT(survivors, 10);
    EXPECT_EQ(liveShown, survivors);
    EXPECT_FALSE(deletedGuids.empty());
  }
}

struct Ios5Sample {
  const char* what;
  const char* folder;             // below real-samples/eichbaumj-ios5-sms
  std::set<std::string> deleted;  // texts of the messages deleted before the copy was taken
};

// The iOS 5 phone (no handle table; address, flags and madrid_* columns in the message row): four
// messages with two correspondents, one an MMS whose text and picture are parts of their own. The
// second copy is the same database before a checkpoint: one page plus its log, whose earlier
// database states still hold the six messages deleted before the logical copy was taken.
TEST(MessageDB, RealIos5Files) {
  const Ios5Sample kSamples[] = {
      {"logical copy", "logical", {}},
      {"database with its log",
       "wal",
       {"Hey Johnny. Where did you hide the gun?", "In the dumpster behind the store. ",
        "Dang foo. Cops are bout to pull me over. Gotta delete that text yo!",
        "Stop txting me. Call me later to tell me what happened?", "Aight playa",
        "This will be deleted prior to the logical dump. "}}};
  for (const Ios5Sample& sample : kSamples) {
    SCOPED_TRACE(sample.what);
    const std::filesystem::path folder =
        fixtures::SharedFixture(std::string("real-samples/eichbaumj-ios5-sms/") + sample.folder);
    if (folder.empty()) GTEST_SKIP() << "shared samples not present";
    fixtures::TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
    CDiagnostics diagnostics;
    CMessageDB db(nullptr, nullptr);
    db.SetRunContext(&diagnostics, "messages");
    ASSERT_EQ(db.Open((dir.path() / "sms.db").string(), 0), 1);
    EXPECT_TRUE(diagnostics.Empty());
    EXPECT_EQ(db.MessageLayout(), CMessageDB::Layout::kAddress);
    EXPECT_EQ(db.LiveCount(), 4);
    Loaded loaded = Index(db);
    ASSERT_EQ(loaded.total, 4 + static_cast<int>(sample.deleted.size()));
    EXPECT_EQ(db.RecoveredCount(), static_cast<int>(sample.deleted.size()));
    std::set<std::string> deleted;
    for (const auto& [text, m] : loaded.byText) {
      if (!m->m_deleted) continue;
      deleted.insert(text);
      EXPECT_NE(m->m_origin.m_walFrame, 0u) << text;
      EXPECT_EQ(static_cast<const DBITEM_MsgFriend*>(m->m_owner)->m_key, m->m_uncanonicalizedId)
          << text;
    }
    EXPECT_EQ(deleted, sample.deleted);
    // The deleted exchange shares the surviving conversation's group; the last deleted message
    // went to a correspondent of its own.
    EXPECT_EQ(db.Conversations().size(), sample.deleted.empty() ? 2u : 3u);
    // Both spellings of one number are one message group, hence one conversation.
    ASSERT_TRUE(loaded.conversationByKey.count("(209) 598-1933"));
    const DBITEM_MsgFriend& friendA = *loaded.conversationByKey["(209) 598-1933"];
    std::vector<std::pair<std::string, int>> lines;
    for (const BaseItem* item : friendA.m_children) {
      const auto* m = static_cast<const DBITEM_Message*>(item);
      if (!m->m_deleted) lines.emplace_back(m->m_text, m->m_isSent);
    }
    const std::vector<std::pair<std::string, int>> expected = {
        {"Check it ouy [IMG_3766.jpg, image/jpeg]", 1}, {"Out I mean", 1}, {"Sweet", 0}};
    EXPECT_EQ(lines, expected);
    ASSERT_TRUE(loaded.conversationByKey.count("(209) 649-0617"));
    const auto* last = static_cast<const DBITEM_Message*>(
        loaded.conversationByKey["(209) 649-0617"]->m_children.back());
    EXPECT_EQ(last->m_time, 1335484573.0);  // Unix seconds in this generation's SMS rows
    EXPECT_EQ(last->m_sender, &db.SelfConversation());
  }
}

// A generated iOS 5 database with a log: every live row is read with its direction and message
// group, and every message deleted after the checkpoint comes back from the state that held it.
TEST(MessageDB, GeneratedIos5DatabaseWithItsLog) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  const fixtures::SmsIos5Fixture sms = fixtures::BuildSmsIos5Db(dir.path());
  CDiagnostics diagnostics;
  CMessageDB db(nullptr, nullptr);
  db.SetRunContext(&diagnostics, "messages");
  db.SetLogPath(sms.wal.string());
  ASSERT_EQ(db.Open(sms.db.string(), 0), 1);
  EXPECT_TRUE(diagnostics.Empty());
  Loaded loaded = Index(db);
  int live = 0, deleted = 0;
  for (const auto& expected : sms.messages) {
    SCOPED_TRACE(expected.text);
    (expected.deleted ? deleted : live)++;
    ASSERT_EQ(loaded.byText.count(expected.text), 1u);
    const DBITEM_Message& m = *loaded.byText.find(expected.text)->second;
    EXPECT_EQ(m.m_deleted, expected.deleted ? 1 : 0);
    EXPECT_EQ(m.m_isSent, expected.isSent);
    EXPECT_EQ(m.m_time, expected.unixTime);
    EXPECT_EQ(m.m_guid, expected.guid);
    EXPECT_EQ(static_cast<const DBITEM_MsgFriend*>(m.m_owner)->m_key, expected.conversationKey);
  }
  EXPECT_EQ(db.LiveCount(), live);
  EXPECT_EQ(db.RecoveredCount(), deleted);
  EXPECT_EQ(loaded.total, live + deleted);
  EXPECT_EQ(db.Conversations().size(), 2u);
}

// A message table of a layout no generation has is said to be one, not read as an empty database.
TEST(MessageDB, UnknownLayoutIsReported) {
  fixtures::TempDir dir;
  const std::filesystem::path path = dir.path() / "sms.db";
  fixtures::ExecSql(path,
                    "CREATE TABLE message (id INTEGER PRIMARY KEY, body TEXT, sender TEXT);"
                    "INSERT INTO message (body, sender) VALUES ('hello', 'x');");
  CDiagnostics diagnostics;
  CMessageDB db(nullptr, nullptr);
  db.SetRunContext(&diagnostics, "messages");
  ASSERT_EQ(db.Open(path.string(), 0), 1);
  EXPECT_TRUE(db.Conversations().empty());
  const std::vector<LoadWarning> warnings = diagnostics.Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].table, "message");
  EXPECT_EQ(warnings[0].reason, "unsupported layout");
}

}  // namespace
}  // namespace tarsen
