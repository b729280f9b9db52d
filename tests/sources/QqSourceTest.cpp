// QQ and TIM: account discovery, the partner and message registration rules, live, index-only and
// carved messages of a generated backup, the export lines, the encrypted newer database, and the
// message-text rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>

#include "backup/FileListDB.h"
#include "pipeline/CategoryTable.h"
#include "report/ExportWriter.h"
#include "report/RecordColumns.h"
#include "sources/common/AppAccounts.h"
#include "sources/qq/QqAccounts.h"
#include "sources/qq/QqCategories.h"
#include "sources/qq/QqText.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/QqFixture.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

LangLookup Lang() {
  return fixtures::LangOf(
      {{"ExportHeadQQ", "Conversation,Sender/QQ Number,Time,Sent/Received,Content"},
       {"Received", "Received"},
       {"HasBeenSent", "Sent"},
       {"UnknownUser", "Unknown User"}});
}

// A backup opened and its QQ accounts found and loaded.
struct LoadedBackup {
  TempDir dir{"qq-test"};
  CFileListDB index;
  CDiagnostics diagnostics;
  std::unique_ptr<CQqAccountSet> set;

  explicit LoadedBackup(bool plain = false, bool encrypted = false) {
    const fs::path folder = dir.path() / "backup";
    if (encrypted) {
      BuildQqEncryptedBackup(folder);
    } else {
      BuildQqBackup(folder, plain);
    }
    EXPECT_EQ(index.Open(folder.string(), plain ? CFileListDB::kModePlainFolder : 0), 1);
    set = std::make_unique<CQqAccountSet>(&index);
    CAppRun run;
    run.diagnostics = &diagnostics;
    run.lang = Lang();
    set->FindQQAccounts(run);
    set->AnalyseQQ(run, 1700000000);
  }
  ~LoadedBackup() { index.Close(); }

  CQqLocalUser& Account(const std::string& uin) {
    for (const auto& account : set->Accounts()) {
      if (account->m_uin == uin) return *account;
    }
    throw std::runtime_error("no account " + uin);
  }
};

std::vector<std::string> Texts(const DBITEM_QqFriend& conversation, bool deleted) {
  std::vector<std::string> texts;
  for (const BaseItem* item : conversation.m_children) {
    if ((item->m_deleted != 0) == deleted) {
      texts.push_back(static_cast<const DBITEM_QqChat*>(item)->m_content);
    }
  }
  return texts;
}

const DBITEM_QqChat* FindMessage(const DBITEM_QqFriend& conversation, const std::string& text) {
  for (const BaseItem* item : conversation.m_children) {
    const auto* message = static_cast<const DBITEM_QqChat*>(item);
    if (message->m_content == text) return message;
  }
  return nullptr;
}

TEST(QqAccounts, ArchivesNameQqAndTimAccounts) {
  LoadedBackup backup;
  ASSERT_EQ(backup.set->Accounts().size(), 2u);
  const CQqLocalUser& qq = backup.Account(kQqAccountUin);
  EXPECT_FALSE(qq.m_tim);
  EXPECT_EQ(qq.m_name, "Alice");
  EXPECT_EQ(qq.m_userName, kQqAccountUin);
  const CQqLocalUser& tim = backup.Account(kQqTimAccountUin);
  EXPECT_TRUE(tim.m_tim);
  EXPECT_EQ(tim.m_userName, std::string(kQqTimAccountUin) + "(TIM)");
  EXPECT_NE(tim.m_name.find("(TIM)"), std::string::npos);
  // TIM reads its own domain's QQ.db.
  ASSERT_EQ(tim.Conversations().size(), 1u);
  EXPECT_EQ(Texts(*tim.Conversations().front(), false), std::vector<std::string>{"hello from tim"});
  // No avatar host is configured: no address is built, so nothing reaches the network.
  EXPECT_TRUE(qq.m_avatarUrl.empty());

  // The positional layout of older archives, without the keyed account objects.
  std::vector<std::pair<std::string, std::string>> found =
      ReadQQAccountsArchive(QqAccountsArchive({{"111", "A"}, {"222", "B"}}));
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"111", "A"}, {"222", "B"}}));
  EXPECT_TRUE(ReadQQAccountsArchive("bplist00 cut short").empty());
}

TEST(QqAccounts, LiveFriendsGroupsAndMessages) {
  LoadedBackup backup;
  CQqLocalUser& account = backup.Account(kQqAccountUin);
  EXPECT_TRUE(account.m_databaseFound);

  DBITEM_QqFriend* carol = account.FindPartner(kQqFriendUin);
  ASSERT_NE(carol, nullptr);
  EXPECT_EQ(carol->m_name, "Carol");  // tb_userSummary
  EXPECT_EQ(carol->m_kind, kQqFriend);
  EXPECT_EQ(Texts(*carol, false),
            (std::vector<std::string>{"hello carol", "hi alice", "[picture]"}));
  EXPECT_EQ(FindMessage(*carol, "hello carol")->m_sender, &account);  // flag 0
  EXPECT_EQ(FindMessage(*carol, "hi alice")->m_sender, carol);
  EXPECT_EQ(QqMediaPaths(1, "", FindMessage(*carol, "[picture]")->m_picUrl),
            std::vector<std::string>{"image_original/0A1B2C3D.png"});
  // The backup's copy of it is found, beside the databases' folder; the others have none.
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain folder" : "manifest");
    LoadedBackup each(plain);
    DBITEM_QqFriend* sender = each.Account(kQqAccountUin).FindPartner(kQqFriendUin);
    ASSERT_NE(sender, nullptr);
    const DBITEM_QqChat* picture = FindMessage(*sender, "[picture]");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->m_mediaName, "0A1B2C3D.png");
    EXPECT_EQ(ReadFileBytes(picture->m_mediaPath), kQqPictureBytes);
    EXPECT_TRUE(FindMessage(*sender, "hi alice")->m_mediaPath.empty());
  }

  // A number that is a friend and a group is one partner with both tables and both chats.
  DBITEM_QqFriend* both = account.FindPartner(kQqBothUin);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->m_kind, kQqFriendAndGroup);
  EXPECT_EQ(both->m_c2cTable, "tb_c2cMsg_40004");
  EXPECT_EQ(both->m_troopTable, "tb_TroopMsg_40004");
  EXPECT_EQ(both->m_name, "Study Group");
  EXPECT_EQ(Texts(*both, false),
            (std::vector<std::string>{"friend message from 40004", "group hello",
                                      "my group message", "notice without sender"}));
  EXPECT_EQ(FindMessage(*both, "group hello")->m_sender, carol);
  EXPECT_EQ(FindMessage(*both, "my group message")->m_sender, &account);
  // A message without sender number comes from the unknown user.
  const DBITEM_QqChat* notice = FindMessage(*both, "notice without sender");
  ASSERT_NE(notice->m_sender, nullptr);
  EXPECT_EQ(notice->m_sender, account.UnknownUser());
  EXPECT_EQ(notice->m_sender->m_name, "Unknown User");

  // The single table of older builds and a discussion group's table.
  ASSERT_NE(account.FindPartner(kQqOldFriendUin), nullptr);
  EXPECT_EQ(Texts(*account.FindPartner(kQqOldFriendUin), false),
            std::vector<std::string>{"old single table text"});
  DBITEM_QqFriend* discussion = account.FindPartner(kQqDiscussUin);
  ASSERT_NE(discussion, nullptr);
  EXPECT_EQ(discussion->m_name, "Trip Chat");
  EXPECT_EQ(discussion->m_kind, kQqGroup);
  ASSERT_NE(FindMessage(*discussion, "discussion text"), nullptr);
  EXPECT_EQ(FindMessage(*discussion, "discussion text")->m_sender, carol);

  // A listed table that is gone shows no empty conversation.
  const auto conversations = account.Conversations();
  EXPECT_EQ(std::count(conversations.begin(), conversations.end(), account.FindPartner("50005")),
            0);
  EXPECT_TRUE(backup.diagnostics.Empty());
}

TEST(QqAccounts, IndexAndCarvedRowsBecomeDeletedMessages) {
  LoadedBackup backup;
  CQqLocalUser& account = backup.Account(kQqAccountUin);
  DBITEM_QqFriend* carol = account.FindPartner(kQqFriendUin);
  ASSERT_NE(carol, nullptr);
  // The index row repeating a live message adds nothing; the one whose row is gone, the carved
  // one-to-one row and the carved index row are deleted messages of the chat, each once.
  std::vector<std::string> deleted = Texts(*carol, true);
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted,
            (std::vector<std::string>{kQqCarvedIndexText, kQqDeletedC2cText, kQqIndexOnlyText}));
  EXPECT_EQ(carol->m_deletedCount, 3);
  EXPECT_TRUE(FindMessage(*carol, kQqDeletedC2cText)->m_origin.m_carved);
  // Chats read in time order, recovered messages in their place.
  EXPECT_TRUE(
      std::is_sorted(carol->m_children.begin(), carol->m_children.end(),
                     [](const BaseItem* a, const BaseItem* b) { return a->m_time < b->m_time; }));

  // An index row of an unknown conversation makes an orphan partner, named by its profile file,
  // whose messages are all deleted.
  DBITEM_QqFriend* dave = account.FindPartner(kQqOrphanUin);
  ASSERT_NE(dave, nullptr);
  EXPECT_EQ(dave->m_orphan, 1);
  EXPECT_EQ(dave->m_name, "Dave");
  EXPECT_EQ(Texts(*dave, true), (std::vector<std::string>{"orphan text one", "orphan text two"}));
  EXPECT_TRUE(Texts(*dave, false).empty());
  EXPECT_EQ(FindMessage(*dave, "orphan text two")->m_sender, &account);

  // Carved group rows carry no conversation: each gets a partner "未知用户_<partner count>".
  std::vector<std::string> unknownNames;
  for (DBITEM_QqFriend* partner : account.Conversations()) {
    if (partner->m_name.rfind("未知用户_", 0) == 0) {
      unknownNames.push_back(partner->m_name);
      EXPECT_EQ(partner->m_orphan, 1);
      ASSERT_EQ(partner->m_children.size(), 1u);
      EXPECT_EQ(partner->m_children.front()->m_deleted, 1);
    }
  }
  ASSERT_EQ(unknownNames.size(), 2u);
  EXPECT_NE(unknownNames[0], unknownNames[1]);
  // The live group rows the carver also meets are not listed again.
  DBITEM_QqFriend* both = account.FindPartner(kQqBothUin);
  EXPECT_TRUE(Texts(*both, true).empty());
}

TEST(QqAccounts, PlainFolderFindsTheAccountBesideItsList) {
  LoadedBackup backup(true);
  ASSERT_EQ(backup.set->Accounts().size(), 1u);
  const CQqLocalUser& account = *backup.set->Accounts().front();
  EXPECT_TRUE(account.m_databaseFound);
  EXPECT_NE(account.FindPartner(kQqOrphanUin), nullptr);
}

TEST(QqAccounts, EncryptedNewerDatabaseIsReportedNotShownEmpty) {
  LoadedBackup backup(false, true);
  ASSERT_EQ(backup.set->Accounts().size(), 1u);
  const CQqLocalUser& account = *backup.set->Accounts().front();
  EXPECT_TRUE(account.m_encryptedMessages);
  EXPECT_FALSE(account.m_databaseFound);
  const auto warnings = backup.diagnostics.Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].reason, kQqEncryptedNotice);
  EXPECT_NE(warnings[0].database.find("nt_msg.db"), std::string::npos);

  // Without an account list the companion file still names the account.
  TempDir dir;
  BuildManifestDbBackup(
      dir.path(),
      {{"AppDomain-com.tencent.mqq",
        "Documents/QQNT/DB/nt_db/nt_qq_1/nt_msg.db",
        {},
        QqEncryptedDatabaseBytes()},
       {"AppDomain-com.tencent.mqq", "Documents/QQNT/DB/nt_db/nt_qq_1/gpro_v1-6_777.db", {}, "x"}});
  CFileListDB index;
  ASSERT_EQ(index.Open(dir.path().string()), 1);
  CQqAccountSet set(&index);
  CAppRun run;
  ASSERT_EQ(set.FindQQAccounts(run), 1);
  EXPECT_EQ(set.Accounts().front()->m_uin, "777");
  EXPECT_TRUE(set.Accounts().front()->m_encryptedMessages);
  index.Close();
}

TEST(QqAccounts, FolderWithoutListEntryIsAnAccount) {
  TempDir dir;
  const fs::path db = dir.path() / "small.db";
  BuildQqSmallDb(db);
  BuildManifestDbBackup(dir.path() / "backup",
                        {{"AppDomain-com.tencent.mqq",
                          "Documents/contents/QQAccountsManager",
                          {},
                          QqAccountsArchive({{kQqAccountUin, "Alice"}})},
                         {"AppDomain-com.tencent.mqq", "Documents/contents/555/QQ.db", db, ""}});
  CFileListDB index;
  ASSERT_EQ(index.Open((dir.path() / "backup").string()), 1);
  CQqAccountSet set(&index);
  CAppRun run;
  ASSERT_EQ(set.FindQQAccounts(run), 1);
  set.AnalyseQQ(run, 1700000000);
  ASSERT_EQ(set.Accounts().size(), 2u);
  const CQqLocalUser& found = *set.Accounts()[1];
  EXPECT_EQ(found.m_uin, "555");
  EXPECT_TRUE(found.m_databaseFound);
  EXPECT_EQ(found.Conversations().size(), 1u);
  EXPECT_FALSE(set.Accounts()[0]->m_databaseFound);  // listed, but its folder is gone
  index.Close();
}

TEST(QqLocalUser, PartnerAndMessageRegistrationRules) {
  CQqLocalUser account;
  account.m_uin = "1";
  account.RegisterSelf();
  auto friendRow = account.NewPartner("500", kQqFriend);
  friendRow->m_c2cTable = "tb_c2cMsg_500";
  DBITEM_QqFriend* partner = account.AddQQPartner(std::move(friendRow));
  ASSERT_NE(partner, nullptr);
  EXPECT_EQ(partner->m_name, "500");

  auto groupRow = account.NewPartner("500", kQqGroup, "Named Group");
  groupRow->m_troopTable = "tb_TroopMsg_500";
  DBITEM_QqFriend* existing = nullptr;
  EXPECT_EQ(account.AddQQPartner(std::move(groupRow), &existing), nullptr);
  EXPECT_EQ(existing, partner);
  EXPECT_EQ(partner->m_kind, kQqFriendAndGroup);
  EXPECT_EQ(partner->m_troopTable, "tb_TroopMsg_500");
  EXPECT_EQ(partner->m_name, "Named Group");  // a partner named by its number takes a name
  EXPECT_EQ(account.Partners().size(), 1u);

  auto message = [](const std::string& sender, double time, const std::string& text) {
    auto m = std::make_unique<DBITEM_QqChat>();
    m->m_senderUin = sender;
    m->m_time = time;
    m->m_content = text;
    m->m_conversationKind = kQqGroup;
    return m;
  };
  EXPECT_NE(account.AddQQMessage(*partner, message("600", 10, "a"), false), nullptr);
  EXPECT_EQ(account.AddQQMessage(*partner, message("600", 10, "a"), true), nullptr);  // same key
  EXPECT_NE(account.AddQQMessage(*partner, message("600", 11, "a"), false), nullptr);
  EXPECT_EQ(partner->m_children.size(), 2u);
  // The sender met only in a group is registered, with no conversation of its own.
  ASSERT_NE(account.FindPartner("600"), nullptr);
  EXPECT_TRUE(account.FindPartner("600")->m_children.empty());
}

// Carved one-to-one rows against the live messages of their conversation, by message number and
// time: other text is an earlier version, the live text or a partly overwritten record a copy
// that adds nothing; a row under a number no live message has is a deleted message.
TEST(QqLocalUser, CarvedRowsUnderALiveMessageNumber) {
  CQqLocalUser account;
  account.m_uin = "1";
  account.RegisterSelf();
  DBITEM_QqFriend* partner = account.AddQQPartner(account.NewPartner("500", kQqFriend));
  ASSERT_NE(partner, nullptr);
  auto message = [](int64_t id, double time, const std::string& text) {
    auto m = std::make_unique<DBITEM_QqChat>();
    m->m_msgId = id;
    m->m_senderUin = "500";
    m->m_conversationUin = "500";
    m->m_time = time;
    m->m_content = text;
    m->m_conversationKind = kQqFriend;
    return m;
  };
  ASSERT_NE(account.AddQQMessage(*partner, message(9, 1000, "see you at noon"), false), nullptr);
  const auto carve = [&](int64_t id, const std::string& text, bool partial) {
    auto m = message(id, 1000, text);
    m->m_deleted = 1;
    m->m_partial = partial;
    account.AddCarvedRow(std::move(m));
  };
  carve(9, "see you at noon", false);
  carve(9, "see you at one", false);
  carve(9, "see you at \x01", true);
  carve(12, "never seen live", false);
  account.MergeCarvedQQ();

  std::map<std::string, const DBITEM_QqChat*> recovered;
  for (const BaseItem* child : partner->m_children) {
    if (child->m_deleted) {
      const auto* m = static_cast<const DBITEM_QqChat*>(child);
      recovered[m->m_content] = m;
    }
  }
  ASSERT_EQ(recovered.size(), 2u);
  EXPECT_STREQ(RecordStateText(*recovered.at("see you at one")), "earlier version");
  EXPECT_STREQ(RecordStateText(*recovered.at("never seen live")), "deleted");
}

TEST(QqExport, OneLinePerMessage) {
  setenv("TZ", "UTC", 1);
  tzset();
  LoadedBackup backup;
  const CQqLocalUser& account = backup.Account(kQqAccountUin);
  CExportWriter writer(FindCategory(0)->Label(), nullptr, Lang());
  const auto conversations = account.Conversations();
  BeginRecords(writer, QqRecordKind(), static_cast<int>(conversations.size()));
  size_t messages = 0;
  for (DBITEM_QqFriend* conversation : conversations) {
    for (BaseItem* message : conversation->m_children) {
      WriteRecord(writer, *message, conversation);
      ++messages;
    }
  }
  const std::string& csv = writer.CsvText();
  EXPECT_EQ(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')), messages + 1);
  EXPECT_NE(csv.find("Carol,Alice/10001,2020-09-13 12:26:50,Sent,\"hello carol\""),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("Study Group,Carol/30003,2020-09-13 12:27:50,Received,\"group hello\""),
            std::string::npos)
      << csv;
}

TEST(QqCategory, RegisteredWithAccountChoice) {
  const CategoryEntry* entry = FindCategoryByName("tim");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->code, 0);
  EXPECT_TRUE(CategoryAvailable(0));

  TempDir dir;
  BuildQqBackup(dir.path() / "backup");
  CFileListDB index;
  ASSERT_EQ(index.Open((dir.path() / "backup").string()), 1);
  CCategoryHolder holder;
  holder.m_index = &index;
  holder.m_code = 0;
  ASSERT_EQ(LoadQQCategory(holder), 1);
  ASSERT_TRUE(holder.m_data);
  EXPECT_EQ(holder.m_data->AccountCount(), 2);
  auto* choice = dynamic_cast<IAccountChoice*>(holder.m_data.get());
  ASSERT_NE(choice, nullptr);
  EXPECT_FALSE(choice->ChooseAccount("99999"));
  ASSERT_TRUE(choice->ChooseAccount("20002(TIM)"));
  ASSERT_EQ(holder.m_data->Results().size(), 1u);
  ASSERT_TRUE(choice->ChooseAccount(kQqAccountUin));
  EXPECT_GT(holder.m_data->Results().size(), 4u);
  holder.m_data.reset();
  index.Close();
}

TEST(QqText, RenderAndMediaReadHostileInputSafely) {
  struct Case {
    const char* what;
    std::string text;
    std::string picUrl;
    std::string rendered;
  };
  const Case kCases[] = {
      {"plain text stays", "just text", "", "just text"},
      {"xml message item",
       "<msg serviceID=\"1\" url=\"https://qq.example/a\"><title>News</title></msg>", "",
       "<a href=\"https://qq.example/a\" target=\"_blank\" title=\"News\">News</a><br/>"},
      {"two digest items numbered, link without scheme",
       "<item><digest>One</digest><url>a.example</url><digest>Two</digest><url>"
       "http://b.example</url></item>",
       "",
       "1.<a href=\"http://a.example\" target=\"_blank\" title=\"One\">One</a><br/>\r\n2.<a "
       "href=\"http://b.example\" target=\"_blank\" title=\"Two\">Two</a><br/>"},
      {"markup in a title is escaped",
       "<msg x=\"\" url=\"http://x\"><title><script>1</script></title></msg>", "",
       "<a href=\"http://x\" target=\"_blank\" title=\"&lt;script&gt;1&lt;/script&gt;\">"
       "&lt;script&gt;1&lt;/script&gt;</a><br/>"},
      {"picture from the JSON", "[pic]", "[{\"md5\":\"AB12\"}]",
       "[pic]<br/><img src=\"image_original/AB12.png\"/>"},
      {"broken JSON adds nothing", "[pic]", "[{\"md5\":", "[pic]"},
      {"unterminated item stays text, escaped", "<msg a=\"\" url=\"http://cut", "",
       "&lt;msg a=&quot;&quot; url=&quot;http://cut"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RenderQQMessageText(c.text, c.picUrl), c.rendered);
  }
  // Media names that would leave the app's folder are not followed.
  EXPECT_TRUE(QqMediaPaths(1, "", "[{\"md5\":\"../../etc/passwd\"}]").empty());
  EXPECT_EQ(QqMediaPaths(3, "", "[{\"fileName\":\"v1\"}]"),
            std::vector<std::string>{"Audio/v1.amr"});
  EXPECT_EQ(QqMediaPaths(3, "voice9+123", ""), std::vector<std::string>{"Audio/voice9.amr"});
  EXPECT_EQ(QqMediaPaths(181, "", "[{\"videoMD5\":\"F0\",\"fileName\":7}]"),
            std::vector<std::string>{"Audio/F0.mp4"});
  EXPECT_EQ(ParseQqPicUrl("[1, {\"fileId\": 42}]").size(), 1u);
  EXPECT_EQ(ParseQqPicUrl("[1, {\"fileId\": 42}]").front().fileId, "42");
}

}  // namespace
}  // namespace tarsen
