// Contacts on generated AddressBook databases of iOS 4 and iOS 15 and on real ones.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <vector>

#include "sources/phone/AddressBookDB.h"
#include "sources/phone/PhoneNumbers.h"
#include "tools/fixtures/AddressBookFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/PhoneFixtureCommon.h"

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
       {"李四", "Brown Emma", "老赵"}}};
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
    EXPECT_EQ(byName["Smith John"]->m_address, "1 Infinite Loop 95014 Cupertino");
    EXPECT_EQ(byName["Smith John"]->m_webAddress, "http://smith.example.com");
    EXPECT_EQ(byName["老赵"]->m_first, "六");
    EXPECT_DOUBLE_EQ(byName["老赵"]->m_time, 700010077.0 + 978307200.0);
  }
}

// Editing a card frees its old record, whose row id the freeblock header usually overwrites: the
// creation time and a name still tie it to the live person. A changed note makes it an earlier
// version of that person; a rewrite that leaves the card's texts alone adds nothing; deleted
// people stay deleted.
TEST(AddressBookDB, EarlierVersionsOfEditedCards) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  fixtures::AddressBookFixture ab =
      fixtures::BuildAddressBookDb(dir.path(), AddressBookSchema::kIos15);
  // People 2 and 6 are apart, so their freed records stay apart too.
  fixtures::ExecSql(ab.path,
                    "PRAGMA secure_delete=OFF;"
                    "UPDATE ABPerson SET ModificationDate = 799999999999 WHERE ROWID = 2;"
                    "UPDATE ABPerson SET Note = 'note of 6, and a longer one written "
                    "later' WHERE ROWID = 6;");
  CAddressBookDB db;
  ASSERT_EQ(db.Open(ab.path.string(), 0), 1);
  EXPECT_EQ(db.LiveCount(), 7);
  int earlier = 0;
  for (const DBITEM_AdrBFriend* c : db.Contacts()) {
    if (!c->m_deleted) continue;
    SCOPED_TRACE(c->m_displayName);
    EXPECT_NE(c->m_displayName, "Boss") << "a copy of a live card came back";
    if (c->m_state != RecordState::kEarlierVersion) {
      EXPECT_TRUE(c->m_displayName == "李四" || c->m_displayName == "Brown Emma" ||
                  c->m_displayName == "老赵");
      continue;
    }
    ++earlier;
    EXPECT_EQ(c->m_displayName, "Li Lei, Jr.");
    EXPECT_EQ(c->m_note, "note of 6");
    EXPECT_TRUE(c->m_origin.m_carved);
  }
  EXPECT_EQ(earlier, 1);
}

// A contact of the small books below: names, organisation and numbers as stored.
struct BookPerson {
  const char* first;
  const char* last;
  const char* organization;
  std::vector<std::string> phones;
};

// Writes <folder>/AddressBook.sqlitedb of the iOS 4 layout holding `people` (row ids from 1).
std::string WriteBook(const fs::path& folder, const std::vector<BookPerson>& people) {
  const fs::path path = folder / "AddressBook.sqlitedb";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  auto exec = [db](const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  };
  exec(fixtures::LoadSchemaSection("address_book.sql", "ab-ios4.2.1"));
  auto text = [](const char* value) {
    if (!*value) return std::string("NULL");
    std::string quoted = "'";
    for (const char* c = value; *c; ++c) quoted += *c == '\'' ? "''" : std::string(1, *c);
    return quoted + "'";
  };
  int uid = 1;
  for (size_t i = 0; i < people.size(); ++i) {
    const BookPerson& p = people[i];
    const std::string row = std::to_string(i + 1);
    exec("INSERT INTO ABPerson (ROWID, First, Last, Organization) VALUES (" + row + "," +
         text(p.first) + "," + text(p.last) + "," + text(p.organization) + ");");
    for (const std::string& phone : p.phones) {
      exec(
          "INSERT INTO ABMultiValue (UID, record_id, property, identifier, label, value) VALUES (" +
          std::to_string(uid++) + "," + row + ",3,0,1,'" + phone + "');");
    }
  }
  sqlite3_close(db);
  return path.string();
}

TEST(AddressBookDB, NamesJoinByScriptAndAnOrganisationNamesItsContact) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  const std::vector<BookPerson> people = {
      {"Josh", "Hickman", "", {}},
      {"三", "张", "", {}},
      {"Ana", "", "", {}},
      {"", "De'Fer", "", {}},
      {"", "", "Apple Inc.", {}},
      {"Tim", "Cook", "Apple Inc.", {}},
      {"", "", "", {}},
      {"太郎", "山田", "", {}},
  };
  const char* kShown[] = {"Hickman Josh", "张三",     "Ana",     "De'Fer",
                          "Apple Inc.",   "Cook Tim", "Unknown", "山田太郎"};
  fixtures::TempDir dir;
  CAddressBookDB db;
  db.SetLang([](const std::string& key) {
    return key == "UnknownContacts" ? std::string("Unknown") : std::string();
  });
  ASSERT_EQ(db.Open(WriteBook(dir.path(), people), 0), 1);
  ASSERT_EQ(db.Contacts().size(), people.size());
  for (size_t i = 0; i < people.size(); ++i) {
    EXPECT_EQ(db.Contacts()[i]->m_displayName, kShown[i]);
    EXPECT_EQ(db.Contacts()[i]->m_organization, people[i].organization);
  }
}

TEST(AddressBookDB, NumbersMatchAsThePhoneDialsThem) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  const std::vector<BookPerson> people = {
      {"Josh", "", "", {"+1 571 308 3236"}},
      {"三", "张", "", {"13800138000"}},
      {"Liz", "", "", {"(919) 208-4530"}},
  };
  struct Case {
    const char* what;
    const char* bookRegion;  // the device's region the book was loaded with
    const char* number;
    const char* callRegion;  // the region of the call, "" for the book's
    const char* found;       // first name, "" for none
  };
  const Case kCases[] = {
      {"national spelling in the US", "US", "5713083236", "", "Josh"},
      {"national spelling, region unknown", "", "5713083236", "", "Josh"},
      {"formatted otherwise", "US", "(571) 308-3236", "", "Josh"},
      {"the call's own country", "", "5713083236", "US", "Josh"},
      {"the same digits in another country", "CN", "5713083236", "", ""},
      {"another number", "US", "+15713083237", "", ""},
      {"international form of a number without country", "", "+8613800138000", "", "三"},
      {"the text as stored", "", "13800138000", "", "三"},
      {"00 prefix in China", "CN", "008613800138000", "", "三"},
      {"00 prefix with no region", "", "008613800138000", "", ""},
      {"a contact number with the region's country", "US", "+1 919 208 4530", "", "Liz"},
      {"an e-mail handle", "US", "liz@example.com", "", ""},
  };
  fixtures::TempDir dir;
  const std::string path = WriteBook(dir.path(), people);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CAddressBookDB db;
    db.SetRegion(c.bookRegion);
    ASSERT_EQ(db.Open(path, 0), 1);
    const DBITEM_AdrBFriend* found = db.FindContactByPhone(c.number, c.callRegion);
    EXPECT_EQ(found ? found->m_first : std::string(), c.found);
  }
}

TEST(AddressBookDB, RegionOfTheDeviceLocale) {
  struct Case {
    const char* locale;
    const char* region;
  };
  const Case kCases[] = {{"en_US", "US"}, {"zh-Hans_CN", "CN"},
                         {"en-GB", "GB"}, {"de_DE@calendar=gregorian", "DE"},
                         {"en", ""},      {"", ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(RegionOfLocale(c.locale), c.region);
  }
  EXPECT_EQ(RegionOfCountryCode("us"), "US");
  EXPECT_EQ(RegionOfCountryCode("usa"), "");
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
    db.SetRegion("US");
    ASSERT_EQ(db.Open((dir.path() / "AddressBook.sqlitedb").string(), 0), 1);
    EXPECT_EQ(db.LiveCount(), s.live);
    EXPECT_EQ(db.RecoveredCount(), s.recovered);
    if (std::string(s.folder) == "ileapp-ios15.3.1-addressbook") {
      // A person and an organisation-only card of a real phone, and its numbers as calls give them.
      std::set<std::string> names;
      for (const DBITEM_AdrBFriend* c : db.Contacts()) names.insert(c->m_displayName);
      EXPECT_TRUE(names.count("Hickman Josh"));
      EXPECT_TRUE(names.count("Apple Inc."));
      const DBITEM_AdrBFriend* josh = db.FindContactByPhone("9193912507");
      EXPECT_EQ(josh ? josh->m_first : std::string(), "Josh");
      const DBITEM_AdrBFriend* liz = db.FindContactByPhone("+19192084530");
      EXPECT_EQ(liz ? liz->m_first : std::string(), "Liz");
    }
  }
}

}  // namespace
}  // namespace tarsen
