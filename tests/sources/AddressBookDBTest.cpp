// Contacts on generated AddressBook databases of iOS 4 and iOS 15 and on real ones.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "sources/phone/AddressBookDB.h"
#include "tools/fixtures/AddressBookFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::AddressBookSchema;

TEST(AddressBookDB, LoadsLiveAndRecoversDeletedPeople) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  struct Generation {
    const char* what;
    AddressBookSchema schema;
    std::set<std::string> recovered;
  };
  // On iOS 4 the freeblock header that SQLite writes over the first freed cells takes the record
  // start of 李四 and Emma Brown with it and the carver does not find them again; on iOS 15 their
  // deleted search rows still carry them.
  const Generation kGenerations[] = {
      {"iOS 4: 34-column ABPerson", AddressBookSchema::kIos4, {"老赵"}},
      {"iOS 15: 51 columns and search rows",
       AddressBookSchema::kIos15,
       {"李四", "BrownEmma", "老赵"}}};
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.what);
    fixtures::TempDir dir;
    fixtures::AddressBookFixture ab = fixtures::BuildAddressBookDb(dir.path(), g.schema);
    CAddressBookDB db;
    ASSERT_EQ(db.Open(ab.path.string(), 0), 1);

    std::map<std::string, const DBITEM_AdrBFriend*> byName;
    for (const DBITEM_AdrBFriend* c : db.Contacts()) {
      EXPECT_FALSE(byName.count(c->m_displayName)) << "twice: " << c->m_displayName;
      byName[c->m_displayName] = c;
    }
    for (const auto& p : ab.people) {
      SCOPED_TRACE(p.displayName);
      if (p.deleted && !g.recovered.count(p.displayName)) continue;
      ASSERT_TRUE(byName.count(p.displayName));
      EXPECT_EQ(byName[p.displayName]->m_deleted, p.deleted ? 1 : 0);
    }
    const size_t recovered = g.recovered.size();
    EXPECT_EQ(db.LiveCount(), 7);
    EXPECT_EQ(db.RecoveredCount(), static_cast<int>(recovered));
    // Carved people lead the list.
    for (size_t i = 0; i < db.Contacts().size(); ++i) {
      EXPECT_EQ(db.Contacts()[i]->m_deleted, i < recovered ? 1 : 0);
    }

    const DBITEM_AdrBFriend* zhang = byName["张三"];
    ASSERT_EQ(zhang->m_phones.size(), 1u);
    EXPECT_EQ(zhang->m_phones[0], "13800138000");  // no-break spaces removed
    EXPECT_EQ(zhang->m_firstPhonetic, "13800138000");
    EXPECT_EQ(db.FindContactByPhone("+8613800138000"), zhang);
    EXPECT_EQ(db.FindContactByPhone("13800138000"), zhang);
    EXPECT_EQ(db.FindContactByPhone("008613800138000"), nullptr);
    EXPECT_EQ(byName["SmithJohn"]->m_address, "1 Infinite Loop 95014 Cupertino");
    EXPECT_EQ(byName["SmithJohn"]->m_webAddress, "http://smith.example.com");
    EXPECT_EQ(byName["老赵"]->m_first, "六");
    EXPECT_DOUBLE_EQ(byName["老赵"]->m_time, 700010077.0 + 978307200.0);
  }
}

struct RealSample {
  const char* folder;
  int live;
  int recovered;
};

// iOS 4.2.1 (Tracy phone): 6 people, nothing deleted left in the file. iOS 15.3.1: 9 people with
// the log applied; the main file holds older page versions, none with a person that is gone.
// iOS 16.3: the main file is one empty page, the single person lives only in the log.
TEST(AddressBookDB, RealSamples) {
  const RealSample kSamples[] = {
      {"tracy-ios4.2.1", 6, 0},
      {"ileapp-ios15.3.1-addressbook", 9, 0},
      {"ileapp-ios16.3-addressbook", 1, 0},
  };
  for (const RealSample& s : kSamples) {
    SCOPED_TRACE(s.folder);
    fs::path source = fixtures::SharedFixture(std::string("real-samples/") + s.folder);
    if (source.empty()) GTEST_SKIP() << "shared samples not present";
    fixtures::TempDir dir;
    for (const auto& entry : fs::directory_iterator(source)) {
      fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
    CAddressBookDB db;
    ASSERT_EQ(db.Open((dir.path() / "AddressBook.sqlitedb").string(), 0), 1);
    EXPECT_EQ(db.LiveCount(), s.live);
    EXPECT_EQ(db.RecoveredCount(), s.recovered);
  }
}

}  // namespace
}  // namespace tarsen
