// Call history on generated stores of iOS 11 and iOS 17 and on the iOS 4 call_history.db.
#include <gtest/gtest.h>

#include <map>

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
      std::string name = !expected.name.empty()                 ? expected.name
                         : expected.address == "+8613800138000" ? "张三"
                         : expected.address == "5551234567"     ? "SmithJohn"
                                                                : "UnknownContacts";
      EXPECT_EQ(c.m_name, name);
    }
    EXPECT_EQ(db.RecoveredCount(), deleted);
    for (size_t i = 0; i < db.Calls().size(); ++i) {
      EXPECT_EQ(db.Calls()[i]->m_deleted, i < static_cast<size_t>(deleted) ? 1 : 0);
    }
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
