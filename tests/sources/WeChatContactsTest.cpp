// WeChat accounts and contacts: the packed-column and settings-file decoders, the rules that merge
// what several rows say about one person, and discovery and loading over generated backups.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "backup/FileListDB.h"
#include "backup/Plist.h"
#include "sources/common/AppAccounts.h"
#include "sources/wechat/WxAccounts.h"
#include "sources/wechat/WxBlobs.h"
#include "sources/wechat/WxSettings.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/WeChatFixture.h"

namespace tarsen {
namespace {

using namespace fixtures;

std::unique_ptr<DBITEM_WxFriend> Contact(const std::string& userName, int type = 3,
                                         const std::string& remarkBlob = "") {
  auto contact = std::make_unique<DBITEM_WxFriend>();
  contact->m_userName = userName;
  contact->m_type = type;
  contact->m_remarkBlob = remarkBlob;
  return contact;
}

std::unique_ptr<CWxLocalUser> Account(const std::string& userName, const std::string& nickname) {
  auto account = std::make_unique<CWxLocalUser>();
  account->m_userName = userName;
  account->m_name = nickname;
  account->m_accountKey = WxAccountKey(userName);
  return account;
}

TEST(WxBlobs, DecodersReadVarintLengthsAndKeepWhatPrecedesDamage) {
  const std::string longRemark(200, 'x');
  const WxRemark remark = DecodeWxRemark(WxRemarkBlob("  Nick  ", "nick_id", longRemark));
  EXPECT_EQ(remark.nickname, "Nick");
  EXPECT_EQ(remark.alias, "nick_id");
  EXPECT_EQ(remark.remark, longRemark);  // a two-byte length

  // A field whose length runs past the blob ends the walk; the nickname before it stays.
  std::string cut = WxBytesField(1, "Kept") + WxBytesField(3, "Lost remark");
  cut.resize(cut.size() - 3);
  const WxRemark damaged = DecodeWxRemark(cut);
  EXPECT_EQ(damaged.nickname, "Kept");
  EXPECT_EQ(damaged.remark, "");

  struct ProfileCase {
    const char* what;
    std::string blob;
    int gender;
    std::string location;
  };
  const ProfileCase kProfiles[] = {
      {"full", WxProfileBlob(2, "CN", "Guangdong", "Shenzhen", "sig"), 2, "CN/Guangdong Shenzhen"},
      {"gender out of range reads as male", WxProfileBlob(5, "CN", "", "", ""), 1, "CN"},
      {"province only", WxProfileBlob(0, "", "Beijing", "", ""), 0, "Beijing"},
      {"empty", "", 0, ""},
  };
  for (const ProfileCase& c : kProfiles) {
    SCOPED_TRACE(c.what);
    const WxProfile profile = DecodeWxProfile(c.blob);
    EXPECT_EQ(profile.gender, c.gender);
    EXPECT_EQ(profile.location, c.location);
  }
  EXPECT_EQ(DecodeWxProfile(WxProfileBlob(1, "", "", "", "签名")).signature, "签名");

  const WxHeadImage head = DecodeWxHeadImage(WxHeadImageBlob("http://a/132", "http://a/0"));
  EXPECT_EQ(head.small, "http://a/132");
  EXPECT_EQ(head.large, "http://a/0");

  bool isRoom = false;
  const auto members = DecodeWxChatRoom(
      WxChatRoomBlob({{"wxid_a", "A", "wxid_b", 1}, {"wxid_b", "", "", 0}}), &isRoom);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_TRUE(isRoom);
  EXPECT_EQ(members[0].displayName, "A");
  EXPECT_EQ(members[0].inviter, "wxid_b");
  EXPECT_EQ(members[0].flag, 1);
  EXPECT_TRUE(DecodeWxChatRoom(WxBytesField(6, "<RoomData><Member")).empty());
}

TEST(WxSettings, KeyedArchive) {
  WxAccountSettings keyed;
  // Keys in an order the strings-first layout would misread.
  ASSERT_TRUE(ReadWxSettingsArchive(
      WxKeyedSettingsArchive("wxid_k", "Kay", "kay_id", "http://h/132", "http://h/0"), keyed));
  EXPECT_EQ(keyed.userName, "wxid_k");
  EXPECT_EQ(keyed.nickname, "Kay");
  EXPECT_EQ(keyed.alias, "kay_id");
  EXPECT_EQ(keyed.smallAvatar, "http://h/132");
  EXPECT_EQ(keyed.largeAvatar, "http://h/0");
}

TEST(WxSettings, ArchivesByPosition) {
  std::vector<std::string> six = {"$null", "root", "wxid_p", "Pat", "t4", "t5"};
  WxAccountSettings positional;
  EXPECT_FALSE(ReadWxSettingsArchive(WxPositionalSettingsArchive(six), positional));
  six.push_back("more");
  ASSERT_TRUE(ReadWxSettingsArchive(WxPositionalSettingsArchive(six), positional));
  EXPECT_EQ(positional.userName, "wxid_p");
  EXPECT_EQ(positional.nickname, "Pat");
  EXPECT_EQ(positional.archiveText4, "t4");

  struct AliasCase {
    const char* what;
    std::string candidate;
    std::string alias;
  };
  const AliasCase kAliases[] = {
      {"plain alias", "pat_id", "pat_id"},
      {"placeholder marker", "xa3a0a1d40d920668522y", ""},
  };
  for (const AliasCase& c : kAliases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> objects(45, "x");
    objects[2] = "wxid_p";
    objects[3] = "";
    objects[15] = "0";
    objects[16] = c.candidate;
    objects[41] = "http://h/0";
    objects[43] = "http://h/132";
    WxAccountSettings out;
    ASSERT_TRUE(ReadWxSettingsArchive(WxPositionalSettingsArchive(objects), out));
    EXPECT_EQ(out.alias, c.alias);
    EXPECT_EQ(out.nickname, "");  // the account list then shows the user name
    EXPECT_EQ(out.largeAvatar, "http://h/0");
    EXPECT_EQ(out.smallAvatar, "http://h/132");
  }
  WxAccountSettings none;
  EXPECT_FALSE(ReadWxSettingsArchive("not a plist", none));
}

TEST(WxSettings, MmkvAndLoginInfo) {
  WxAccountSettings mmkv;
  ASSERT_TRUE(ReadWxMmkvSettings(
      WxMmkvFile({{"86", "wxid_m"}, {"88", "Old"}, {"87", "m_id"}, {"88", "Em"}}), "", mmkv));
  EXPECT_EQ(mmkv.userName, "wxid_m");
  EXPECT_EQ(mmkv.alias, "m_id");
  EXPECT_EQ(mmkv.nickname, "Em");  // MMKV appends updates: the last record holds

  // A size of 0 at the start defers to the companion file's size at offset 32.
  std::string file = WxMmkvFile({{"86", "wxid_c"}});
  std::string crc(36, '\0');
  std::copy(file.begin(), file.begin() + 4, crc.begin() + 32);
  std::fill(file.begin(), file.begin() + 4, '\0');
  ASSERT_TRUE(ReadWxMmkvSettings(file, crc, mmkv));
  EXPECT_EQ(mmkv.userName, "wxid_c");
  EXPECT_FALSE(ReadWxMmkvSettings(file, "", mmkv));

  const auto logins = ReadWxLoginInfo(WxLoginInfo({{"wxid_1", "one", "One"}, {"wxid_2"}}));
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].alias, "one");
  EXPECT_EQ(logins[0].nickname, "One");
  EXPECT_EQ(logins[1].userName, "wxid_2");
}

TEST(WxContacts, CategoriesFollowUserNameAndType) {
  struct CategoryCase {
    const char* userName;
    int type;
    const char* brand;
    int32_t category;
  };
  const CategoryCase kCases[] = {
      {"gh_abc", 3, "", kWxServiceAccount},      {"GH_abc", 1, "", kWxServiceAccount},
      {"1234@chatroom", 3, "", kWxChatRoom},     {"wxid_a", 3, "", kWxPerson},
      {"custom", 1, "", kWxServiceAccount},      {"custom", 3, "", kWxPerson},
      {"custom", 3, "brand", kWxServiceAccount}, {"custom", 4, "", kWxPerson},
      {"custom", 33, "", kWxServiceAccount},     {"wxid_b", 1, "", kWxPerson},
  };
  CWxLocalUser account;
  account.m_userName = "wxid_owner";
  account.m_accountKey = WxAccountKey("wxid_owner");
  account.RegisterSelf();
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const CategoryCase& c = kCases[i];
    SCOPED_TRACE(std::string(c.userName) + " type " + std::to_string(c.type));
    // Distinct names that keep the prefix and the chat-room suffix the rules look at.
    std::string name = c.userName;
    name = name.find('@') != std::string::npos ? std::to_string(i) + name
                                               : name + "_" + std::to_string(i);
    auto contact = Contact(name, c.type);
    contact->m_brand = c.brand;
    DBITEM_WxFriend* added = account.AddContact(std::move(contact), -1, true);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->m_category, c.category);
  }
}

TEST(WxContacts, MergeRules) {
  CWxLocalUser account;
  account.m_userName = "wxid_owner";
  account.m_name = "Owner";
  account.m_accountKey = WxAccountKey("wxid_owner");
  account.RegisterSelf();

  // A chat room names a member before the member's own row.
  auto room = Contact("99@chatroom");
  room->m_chatRoomBlob = WxChatRoomBlob(
      {{"wxid_owner", "Me in room", "", 0}, {"wxid_late", "Late in room", "wxid_owner", 3}});
  DBITEM_WxFriend* roomRecord = account.AddContact(std::move(room), -1, true);
  ASSERT_NE(roomRecord, nullptr);
  ASSERT_NE(account.FindContact("wxid_late"), nullptr);
  EXPECT_EQ(account.m_name, "Owner");  // a room's display name does not rename the account

  DBITEM_WxFriend* late =
      account.AddContact(Contact("wxid_late", 3, WxRemarkBlob("Late", "late_id", "")), -1, true);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(account.FindContact("wxid_late"), late);
  EXPECT_EQ(late->m_name, "Late");
  EXPECT_EQ(late->m_inviter, "wxid_owner");
  EXPECT_EQ(late->m_memberFlag, 3);
  ASSERT_EQ(late->m_rooms.size(), 1u);
  EXPECT_EQ(late->m_rooms[0], roomRecord);
  EXPECT_NE(std::find(roomRecord->m_members.begin(), roomRecord->m_members.end(), late),
            roomRecord->m_members.end());
  const auto count = [&](const std::string& name) {
    return std::count_if(account.Contacts().begin(), account.Contacts().end(),
                         [&](const DBITEM_WxFriend* c) { return c->m_userName == name; });
  };
  EXPECT_EQ(count("wxid_late"), 1);

  // The account's own row merges into the account.
  EXPECT_EQ(account.AddContact(Contact("wxid_owner", 3, WxRemarkBlob("Owner Nick", "own_id", "")),
                               -1, true),
            nullptr);
  EXPECT_EQ(account.m_name, "Owner Nick");
  EXPECT_EQ(account.m_alias, "own_id");
  EXPECT_EQ(account.m_category, kWxAccountItself);
  EXPECT_EQ(count("wxid_owner"), 1);

  // A carved row of a known contact is refused; a new one is an orphan marked deleted.
  DBITEM_WxFriend* existing = nullptr;
  EXPECT_EQ(account.AddContact(Contact("wxid_late"), kWxOrphan, false, &existing), nullptr);
  EXPECT_EQ(existing, late);
  DBITEM_WxFriend* orphan = account.AddContact(Contact("wxid_gone"), kWxOrphan, false);
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(orphan->m_deleted, 1);
  EXPECT_EQ(orphan->m_category, kWxOrphan);

  // An account made from its folder name learns its user name from its own row.
  CWxLocalUser folderOnly;
  folderOnly.m_userName = folderOnly.m_name = std::string(kWxUnknownAccountLabel) + "0";
  folderOnly.m_accountKey = WxAccountKey("wxid_real");
  folderOnly.RegisterSelf();
  EXPECT_EQ(folderOnly.AddContact(Contact("wxid_real", 3, WxRemarkBlob("Real", "", "")), -1, true),
            nullptr);
  EXPECT_EQ(folderOnly.m_userName, "wxid_real");
  EXPECT_EQ(folderOnly.m_name, "Real");
  EXPECT_EQ(folderOnly.FindContact("wxid_real"), &folderOnly);
  EXPECT_EQ(folderOnly.Contacts().size(), 1u);
}

TEST(WxAccounts, CompletionFromAnotherAccount) {
  CWxAccountSet set(nullptr);
  CWxLocalUser* a = set.AddAccount(Account("wxid_a", "N"));
  CWxLocalUser* b = set.AddAccount(Account("wxid_b", "B"));
  auto known = Contact("wxid_a", 3, WxRemarkBlob("Nick A", "a_id", "R"));
  known->m_headImageBlob = WxHeadImageBlob("http://h/a/132", "http://h/a/0");
  b->AddContact(std::move(known), -1, true);
  set.CompleteAcrossAccounts();
  EXPECT_EQ(a->m_name, "R[N]");
  EXPECT_EQ(a->m_alias, "a_id");
  EXPECT_EQ(a->m_smallAvatar, "http://h/a/132");
  EXPECT_EQ(b->m_name, "B");  // A does not know B

  // An account known only from its folder takes the other account's name for it.
  CWxAccountSet folders(nullptr);
  auto unknown = std::make_unique<CWxLocalUser>();
  unknown->m_userName = unknown->m_name = std::string(kWxUnknownAccountLabel) + "0";
  unknown->m_accountKey = WxAccountKey("wxid_c");
  CWxLocalUser* c = folders.AddAccount(std::move(unknown));
  CWxLocalUser* d = folders.AddAccount(Account("wxid_d", "D"));
  d->AddContact(Contact("wxid_c", 3, WxRemarkBlob("Cee", "", "")), -1, true);
  folders.CompleteAcrossAccounts();
  EXPECT_EQ(c->m_name, "Cee");
}

struct LoadedBackup {
  std::unique_ptr<CFileListDB> index = std::make_unique<CFileListDB>();
  std::unique_ptr<CWxAccountSet> set;
  CAppRun run;
};

void Load(const std::filesystem::path& backup, LoadedBackup& loaded) {
  ASSERT_TRUE(loaded.index->Open(backup.string(), CFileListDB::kModePlainFolder));
  loaded.set = std::make_unique<CWxAccountSet>(loaded.index.get());
  ASSERT_EQ(loaded.set->FindAccounts(loaded.run), 1);
  ASSERT_EQ(loaded.set->AnalyseWeChat(loaded.run, 1700000000), 1);
}

TEST(WxAccounts, DiscoversAndLoadsEveryAccountOfABackup) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain folder" : "manifest");
    TempDir dir;
    LoadedBackup loaded;
    Load(BuildWeChatBackup(dir.path() / "backup", plain), loaded);
    const auto& accounts = loaded.set->Accounts();
    // Archive, MMKV and folder-only accounts; the archive account's folder adds no second one
    // and the all-zeros folder none at all.
    ASSERT_EQ(accounts.size(), 3u);
    const CWxLocalUser& a = *accounts[0];
    EXPECT_EQ(a.m_userName, "wxid_alpha01");
    EXPECT_EQ(accounts[1]->m_userName, "wxid_bravo02");
    EXPECT_EQ(accounts[2]->m_userName, "wxid_charlie3");  // named by its own Friend row
    EXPECT_EQ(accounts[2]->m_name, "Chuck[Charlie]");     // account A's remark for it
    EXPECT_EQ(accounts[1]->m_name, "B-Remark[Bravo]");

    const DBITEM_WxFriend* friend1 = a.FindContact("wxid_friend1");
    ASSERT_NE(friend1, nullptr);
    EXPECT_EQ(friend1->m_name, "张三");
    EXPECT_EQ(friend1->m_remark, "老张");
    EXPECT_EQ(friend1->m_alias, "zhangsan");
    EXPECT_EQ(friend1->m_location, "CN/Guangdong Shenzhen");
    EXPECT_EQ(friend1->m_category, kWxPerson);
    EXPECT_EQ(a.FindContact("wxid_long")->m_remark, std::string(150, 'r'));
    EXPECT_EQ(a.FindContact("gh_news")->m_category, kWxServiceAccount);
    const DBITEM_WxFriend* room = a.FindContact("12345@chatroom");
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->m_category, kWxChatRoom);
    EXPECT_EQ(room->m_members.size(), 3u);
    const DBITEM_WxFriend* nine = a.FindContact("wxid_member9");
    EXPECT_EQ(nine->m_inviter, "wxid_friend1");
    EXPECT_EQ(nine->m_name, "Nine");

    // This layout puts the user name first, where freeing a row overwrites its serial type:
    // the freed rows are read back whole all the same, and nothing without a name is added.
    std::set<std::string> deleted;
    for (const DBITEM_WxFriend* c : a.Contacts()) {
      EXPECT_FALSE(c->m_userName.empty() || c->m_userName == "0") << c->m_userName;
      if (c->m_deleted) {
        EXPECT_EQ(c->m_category, kWxOrphan);
        deleted.insert(c->m_userName);
      }
    }
    EXPECT_EQ(deleted, (std::set<std::string>{"wxid_gone1", "wxid_gone2"}));
    const DBITEM_WxFriend* gone1 = a.FindContact("wxid_gone1");
    ASSERT_NE(gone1, nullptr);
    EXPECT_EQ(gone1->m_remark, "Deleted friend");
    EXPECT_EQ(gone1->m_alias, "gone1");
    EXPECT_EQ(gone1->m_encodeUserName, "v1_gone@stranger");
    ASSERT_NE(a.FindContact("wxid_gone2"), nullptr);
    EXPECT_EQ(a.FindContact("wxid_gone2")->m_alias, "gone2");

    // Within the hour a second analysis reads nothing again.
    const size_t before = a.Contacts().size();
    loaded.set->AnalyseWeChat(loaded.run, 1700000000 + 3599);
    EXPECT_EQ(a.Contacts().size(), before);
  }
}

TEST(WxAccounts, PlainFolderWithOnlyAMessageDatabase) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "DB");
  WriteFileBytes(dir.path() / "DB" / "MM.sqlite", "SQLite format 3");
  CFileListDB index;
  ASSERT_TRUE(index.Open(dir.path().string(), CFileListDB::kModePlainFolder));
  CWxAccountSet set(&index);
  CAppRun run;
  run.lang = [](const std::string& key) {
    return key == "LocalUnknownUser" ? std::string("Local Unknown User") : std::string();
  };
  ASSERT_EQ(set.FindAccounts(run), 1);
  ASSERT_EQ(set.Accounts().size(), 1u);
  EXPECT_EQ(set.Accounts()[0]->m_name, "Local Unknown User");
  EXPECT_EQ(set.LoadWeChatAccount(run, 0, *set.Accounts()[0]), 0);  // no contacts database
}

}  // namespace
}  // namespace tarsen
