// Messages on generated sms.db files of both handle-table generations and on a real iOS 12.4 file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

#include "carver/SqliteCarver.h"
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

}  // namespace
}  // namespace tarsen
