// Call history on generated stores of iOS 11 and iOS 17 and on the iOS 4 call_history.db.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string_view>

#include "report/RecordColumns.h"
#include "sources/phone/AddressBookDB.h"
#include "sources/phone/CallHistoryDB.h"
#include "tools/fixtures/AddressBookFixture.h"
#include "tools/fixtures/CallHistoryFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

using fixtures::CallHistorySchema;

TEST(CallHistoryDB, RecoversDeletedCallsOfBothStoreLayouts) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  struct Generation {
    const char* what;
    CallHistorySchema schema;
    int cells;
    bool carves;
  };
  // The 30-column store of iOS 17 keeps its date and unique id at other columns; the carver has
  // rules of its own for it.
  const Generation kGenerations[] = {{"iOS 11: 21 columns", CallHistorySchema::kIos11, 21, true},
                                     {"iOS 17: 30 columns", CallHistorySchema::kIos17, 30, true}};
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.what);
    fixtures::TempDir dir;
    fixtures::CallHistoryFixture store = fixtures::BuildCallHistoryDb(dir.path(), g.schema);
    fixtures::AddressBookFixture ab =
        fixtures::BuildAddressBookDb(dir.path(), fixtures::AddressBookSchema::kIos15);
    CAddressBookDB contacts;
    ASSERT_EQ(contacts.Open(ab.path.string(), 0), 1);
    CCallHistoryDB db(nullptr, &contacts);
    ASSERT_EQ(db.Open(store.path.string(), 0), 1);
    EXPECT_EQ(db.ExpectedCellCount(), g.cells);

    std::map<std::string, const DBITEM_CallHistory*> byUniqueId;
    for (const DBITEM_CallHistory* c : db.Calls()) {
      EXPECT_FALSE(byUniqueId.count(c->m_uniqueId)) << "twice: " << c->m_uniqueId;
      byUniqueId[c->m_uniqueId] = c;
    }
    int deleted = 0;
    for (const auto& expected : store.calls) {
      SCOPED_TRACE(expected.uniqueId);
      if (expected.deleted && !g.carves) continue;
      deleted += expected.deleted;
      ASSERT_TRUE(byUniqueId.count(expected.uniqueId));
      const DBITEM_CallHistory& c = *byUniqueId[expected.uniqueId];
      EXPECT_EQ(c.m_deleted, expected.deleted ? 1 : 0);
      EXPECT_EQ(c.m_address, expected.address);
      EXPECT_DOUBLE_EQ(c.m_rawDate, expected.rawDate);
      EXPECT_DOUBLE_EQ(c.m_time, expected.rawDate + 978307200.0);
      EXPECT_FLOAT_EQ(c.m_duration, static_cast<float>(expected.duration));
      EXPECT_EQ(c.m_originated, expected.originated);
      EXPECT_EQ(c.m_answered, expected.answered);
      EXPECT_EQ(c.m_callType, expected.callType);
      EXPECT_EQ(c.m_disconnectedCause, expected.disconnectedCause);
      const CallKind kind = expected.originated ? (expected.duration > 0 ? CallKind::kOutgoing
                                                                         : CallKind::kNotConnected)
                            : expected.disconnectedCause == 6 ? CallKind::kDeclined
                            : expected.answered               ? CallKind::kIncoming
                                                              : CallKind::kMissed;
      EXPECT_EQ(KindOfCall(c), kind);
      std::string name = !expected.name.empty()                 ? expected.name
                         : expected.address == "+8613800138000" ? "张三"
                         : expected.address == "5551234567"     ? "Smith John"
                                                                : "UnknownContacts";
      EXPECT_EQ(c.m_name, name);
    }
    EXPECT_EQ(db.RecoveredCount(), deleted);
    for (size_t i = 0; i < db.Calls().size(); ++i) {
      EXPECT_EQ(db.Calls()[i]->m_deleted, i < static_cast<size_t>(deleted) ? 1 : 0);
    }
  }
}

// A call whose number was corrected keeps its unique id; the record it had before lies in free
// space and comes back as an earlier version of the live call, with where it lay. A call rewritten
// in a column the record does not show leaves a copy with the live content: not shown. Deleted
// calls beside them stay deleted.
TEST(CallHistoryDB, KeepsTheEarlierVersionOfAChangedCall) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  fixtures::CallHistoryFixture store =
      fixtures::BuildCallHistoryDb(dir.path(), CallHistorySchema::kIos11, true);
  std::vector<const fixtures::CallHistoryFixtureCall*> live;
  std::set<std::string> deletedIds;
  for (const fixtures::CallHistoryFixtureCall& c : store.calls) {
    if (c.deleted)
      deletedIds.insert(c.uniqueId);
    else
      live.push_back(&c);
  }
  ASSERT_GE(live.size(), 4u);
  // Records apart from each other and from the deleted ones: freed neighbours would merge into
  // one block that the longer new record then reuses, overwriting the old one.
  const fixtures::CallHistoryFixtureCall& changed = *live[0];
  const fixtures::CallHistoryFixtureCall& rewritten = *live[3];
  fixtures::ExecSql(store.path,
                    "PRAGMA secure_delete=OFF;UPDATE ZCALLRECORD SET ZADDRESS = "
                    "'+86 10 5555 0000 1234' WHERE Z_PK = " +
                        std::to_string(changed.pk) +
                        ";UPDATE ZCALLRECORD SET ZSERVICE_PROVIDER = "
                        "'com.apple.Telephony.a-provider-name-long-enough-to-move-the-record' "
                        "WHERE Z_PK = " +
                        std::to_string(rewritten.pk) + ";");
  CCallHistoryDB db(nullptr, nullptr);
  ASSERT_EQ(db.Open(store.path.string(), 0), 1);
  std::vector<const DBITEM_CallHistory*> versions;
  int deleted = 0;
  for (const DBITEM_CallHistory* c : db.Calls()) {
    if (c->m_uniqueId == changed.uniqueId) versions.push_back(c);
    if (c->m_deleted) {
      EXPECT_NE(c->m_uniqueId, rewritten.uniqueId) << "a copy of a live call came back";
      EXPECT_EQ(c->m_state == RecordState::kEarlierVersion, c->m_uniqueId == changed.uniqueId);
      if (!IsDeletedRecord(*c)) continue;
      ++deleted;
      EXPECT_EQ(deletedIds.count(c->m_uniqueId), 1u) << "not a deleted call: " << c->m_address;
    }
  }
  // The new records may reuse the space of a deleted one, so not every deleted call survives.
  EXPECT_GT(deleted, 0);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(db.RecoveredCount(), deleted + 1);
  for (const DBITEM_CallHistory* c : versions) {
    if (c->m_deleted) {
      EXPECT_EQ(c->m_address, changed.address);
      EXPECT_STREQ(RecordStateText(*c), "earlier version");
      EXPECT_TRUE(c->m_origin.m_carved);
    } else {
      EXPECT_EQ(c->m_address, "+86 10 5555 0000 1234");
    }
  }
}

TEST(CallHistoryDB, TypeAndDurationSayWhatBecameOfTheCall) {
  struct Case {
    const char* what;
    int originated, answered, callType, cause;
    float duration;
    const char* type;       // the table's type column
    const char* shown;      // the table's duration column
    const char* direction;  // JSON
    const char* service;    // JSON
  };
  const Case kCases[] = {
      {"outgoing", 1, 0, 1, 0, 20.0f, "Outgoing", "20 s", "outgoing", "phone"},
      {"outgoing never connected", 1, 0, 1, 0, 0.0f, "Outgoing, Not connected", "", "not_connected",
       "phone"},
      {"incoming answered", 0, 1, 1, 0, 65.0f, "Incoming", "1:05", "incoming", "phone"},
      {"missed", 0, 0, 1, 0, 0.0f, "Missed", "", "missed", "phone"},
      {"declined", 0, 0, 1, 6, 0.0f, "Declined", "", "declined", "phone"},
      {"FaceTime video, incoming", 0, 1, 8, 0, 3723.4f, "FaceTime video, Incoming", "1:02:03",
       "incoming", "facetime_video"},
      {"FaceTime audio, missed", 0, 0, 16, 0, 0.0f, "FaceTime audio, Missed", "", "missed",
       "facetime_audio"},
      {"half a second rounds up", 1, 1, 1, 0, 59.5f, "Outgoing", "1:00", "outgoing", "phone"},
  };
  const std::map<std::string, std::string> texts = {
      {"DialledCall", "Outgoing"},         {"IncomingCall", "Incoming"},
      {"CancelledCall", "Not connected"},  {"NoAnswer", "Missed"},
      {"DeclinedCall", "Declined"},        {"FaceTimeVideo", "FaceTime video"},
      {"FaceTimeAudio", "FaceTime audio"}, {"Second", "s"}};
  const LangLookup lang = [&texts](const std::string& key) {
    auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  };
  const ColumnContext context{nullptr, &lang};
  auto cell = [&](const DBITEM_CallHistory& call, std::string_view name) {
    for (const RecordColumn& column : CallRecordKind().columns) {
      if (name == column.name) return CellText(column.value(call, context), column.type);
    }
    return std::string("no column ") + std::string(name);
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    DBITEM_CallHistory call;
    call.m_originated = c.originated;
    call.m_answered = c.answered;
    call.m_callType = c.callType;
    call.m_disconnectedCause = c.cause;
    call.m_duration = c.duration;
    EXPECT_EQ(cell(call, "type"), c.type);
    EXPECT_EQ(cell(call, "duration"), c.shown);
    EXPECT_EQ(cell(call, "direction"), c.direction);
    EXPECT_EQ(cell(call, "service"), c.service);
  }
}

// iOS 4.2.1 keeps calls in call_history.db (table call, Unix seconds): 5 calls, no carving.
TEST(CallHistoryDB, RealIos4CallHistory) {
  std::filesystem::path sample =
      fixtures::SharedFixture("real-samples/tracy-ios4.2.1/call_history.db");
  if (sample.empty()) GTEST_SKIP() << "shared samples not present";
  fixtures::TempDir dir;
  std::filesystem::copy_file(sample, dir.path() / "call_history.db");
  CCallHistoryDB db(nullptr, nullptr);
  ASSERT_EQ(db.Open((dir.path() / "call_history.db").string(), 0), 1);
  EXPECT_EQ(db.LiveCount(), 5);
  EXPECT_EQ(db.RecoveredCount(), 0);
  ASSERT_FALSE(db.Calls().empty());
  EXPECT_GT(db.Calls()[0]->m_time, 1.2e9);  // 2010s, already Unix seconds
}

}  // namespace
}  // namespace tarsen
