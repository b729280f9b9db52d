// The chat web site of WeChat and QQ exports, written from hand-made records through the same
// export path the categories use (writer, site installer, SaveExport).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "report/AssetsArchive.h"
#include "report/ChatSite.h"
#include "sources/qq/QqChatSite.h"
#include "sources/qq/QqItems.h"
#include "sources/qq/QqLocalUser.h"
#include "sources/wechat/WxChatSite.h"
#include "sources/wechat/WxLocalUser.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;
using fixtures::ReadFileBytes;
using fixtures::TempDir;
using fixtures::WriteFileBytes;

LangLookup EnglishLang() {
  return fixtures::LangOf({{"QQChatRecord", "QQ Chats"},
                           {"WxChatRecord", "WeChat Chats"},
                           {"Wx", "WeChat"},
                           {"De", "_"},
                           {"All", "All"},
                           {"Annex", "_files"},
                           {"FormFormat", "Table"},
                           {"WebFormat", "Web"},
                           {"FoundAt", "Found at"},
                           {"Deleted", "Deleted"},
                           {"ChatSiteTitle", "All %s"},
                           {"ChatNavContacts", "%s Contacts"},
                           {"ChatNavCount", "Messages"},
                           {"ChatBrowserNotice", "Open the page in a recent browser."}});
}

LangLookup ChineseLang() {
  return fixtures::LangOf({{"QQChatRecord", "QQ聊天记录"},
                           {"WxChatRecord", "微信聊天记录"},
                           {"Wx", "微信"},
                           {"De", "的"},
                           {"All", "全部"},
                           {"Annex", "附件"},
                           {"FormFormat", "表格格式"},
                           {"WebFormat", "网页格式"},
                           {"FoundAt", "恢复位置"},
                           {"Deleted", "已删除"},
                           {"ChatSiteTitle", "全部%s"},
                           {"ChatNavContacts", "%s好友"},
                           {"ChatNavCount", "消息条目"},
                           {"ChatNavGroup", "群"}});
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool Inside(const fs::path& file, const fs::path& root) {
  const fs::path a = fs::weakly_canonical(file);
  const fs::path b = fs::weakly_canonical(root);
  return std::mismatch(b.begin(), b.end(), a.begin()).first == b.end();
}

// A WeChat account with conversations built in memory, as the WeChat source links them.
struct WxWorld {
  WxWorld() {
    account.m_category = kWxAccountItself;
    account.m_userName = "wxid_me";
    account.m_name = "My Name";
  }

  DBITEM_WxConversation& Conversation(const std::string& userName, const std::string& nickname,
                                      const std::string& remark = "") {
    auto* contact = arena.Make<DBITEM_WxFriend>();
    contact->m_category = userName.find("@chatroom") != std::string::npos ? kWxChatRoom : kWxPerson;
    contact->m_userName = userName;
    contact->m_name = nickname;
    contact->m_remark = remark;
    contact->m_account = &account;
    auto* conversation = arena.Make<DBITEM_WxConversation>();
    conversation->m_contact = contact;
    conversation->m_name = nickname;
    return *conversation;
  }

  DBITEM_WxChat& Message(DBITEM_WxConversation& conversation, const std::string& text,
                         bool fromMe = false) {
    auto* message = arena.Make<DBITEM_WxChat>();
    message->m_mesLocalId = static_cast<int32_t>(conversation.m_children.size() + 1);
    message->m_time = message->m_createTime = 1600000000 + message->m_mesLocalId;
    message->m_text = message->m_shown = text;
    message->m_type = 1;
    message->m_sender = fromMe ? static_cast<FriendItem*>(&account) : conversation.m_contact;
    message->m_owner = &conversation;
    message->m_database = "MM.sqlite";
    conversation.m_children.push_back(message);
    return *message;
  }

  CWxLocalUser account;
  CRecordArena arena;
};

struct Export {
  explicit Export(int code = 2, LangLookup language = ChineseLang(),
                  IExportProgress* progress = nullptr)
      : lang(language),
        writer(code == 2 ? CategoryLabel{2, "WxChatRecord", "Wx", "WxChatRecord", true}
                         : CategoryLabel{0, "QQChatRecord", "QQ", "QQChatRecord", true},
               progress, language) {}

  // Exports `selection` as the WeChat category does and returns the account's web folder.
  fs::path Run(const ItemList& selection, bool deletedOnly = false) {
    EXPECT_EQ(BeginExport(writer, dir.path() / "out", "Phone"), 1) << writer.LastError();
    InstallWeChatChatSite(writer, selection, deletedOnly);
    BeginRecords(writer, WxChatRecordKind(), static_cast<int>(selection.size()));
    saved = SaveExport(writer);
    return writer.ExportFolder() / lang("WebFormat") / "MyName";
  }

  LangLookup lang;
  TempDir dir;
  CExportWriter writer;
  int saved = -1;
};

TEST(ChatSite, TitlesFollowRemarkAndNicknameAndAreCleanedAndCut) {
  struct Case {
    const char* what;
    const char* userName;
    const char* nickname;
    const char* remark;
    const char* alias;
    std::string title;
  };
  const Case kCases[] = {
      {"remark with a different nickname", "wxid_a", "Nick", "Remark", "", "Remark[Nick]"},
      {"nickname that is the user name", "wxid_b", "wxid_b", "", "", "wxid_b"},
      {"remark equal to the WeChat ID is not used", "wxid_c", "Nick", "nick_id", "nick_id", "Nick"},
      {"? and : removed", "wxid_d", "Who?: me", "", "", "Whome"},
      {"nothing left of the nickname: the user name", "wxid_e", "???", "", "", "wxid_e"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    DBITEM_WxFriend contact;
    contact.m_userName = c.userName;
    contact.m_name = c.nickname;
    contact.m_remark = c.remark;
    contact.m_alias = c.alias;
    EXPECT_EQ(ChatTitle(WxConversationTitle(contact)), c.title);
  }

  // The cut counts characters: 70 Chinese characters keep 64, never half of one.
  std::string long_title;
  for (int i = 0; i < 70; ++i) long_title += "聊";
  const std::string cut = ChatTitle(long_title);
  EXPECT_EQ(cut.size(), 64u * 3);
  EXPECT_EQ(ChatTitle("a?b:c"), "abc");

  DBITEM_QqFriend partner;
  partner.m_uin = "10001";
  partner.m_name = "";
  EXPECT_EQ(QqConversationTitle(partner), "10001");
  partner.m_name = "Group: one?";
  EXPECT_EQ(QqConversationTitle(partner), "Groupone");
}

TEST(ChatSite, NavigationCountsMessagesAndMarksDeletedConversations) {
  WxWorld world;
  auto& mixed = world.Conversation("wxid_mixed", "Mixed");
  for (int i = 0; i < 5; ++i) world.Message(mixed, "m" + std::to_string(i)).m_deleted = i == 2;
  auto& live = world.Conversation("123@chatroom", "Room");
  for (int i = 0; i < 3; ++i) world.Message(live, "r");
  auto& gone = world.Conversation("wxid_gone", "Gone");
  world.Message(gone, "g");
  gone.m_deleted = 1;

  Export run;
  const fs::path site = run.Run({&mixed, &live, &gone});
  ASSERT_EQ(run.saved, 1) << run.writer.LastError();
  const std::string nav = ReadFileBytes(site / "assets" / "navigation.html");
  // One row each, in export order, with "[messages/deleted]" where anything was deleted.
  ASSERT_EQ(Count(nav, "class=\"nav-row nav-trow"), 3u);
  const size_t a = nav.find("Mixed"), b = nav.find("Room"), c = nav.find("Gone");
  ASSERT_TRUE(a < b && b < c);
  EXPECT_TRUE(Contains(nav.substr(0, b), "nav-trow nav--deleted\""));
  EXPECT_TRUE(Contains(nav.substr(a, b - a), "[5/1]"));
  EXPECT_TRUE(Contains(nav.substr(b, c - b), "[3]"));
  EXPECT_TRUE(Contains(nav, "nav-trow nav-group\""));
  EXPECT_TRUE(Contains(nav.substr(b, c - b), "<span class=\"nav-badge\">群</span>"));
  EXPECT_TRUE(Contains(nav.substr(c), "[1/0]"));
  // The rows link the pages beside the assets folder; the frameset opens the first.
  EXPECT_TRUE(Contains(nav, "href=\"../Mixed/Mixed%E7%9A%84%E5%BE%AE%E4%BF%A1%E8%81%8A%E5%A4%A9"));
  EXPECT_TRUE(fs::exists(site / "Mixed" / "Mixed的微信聊天记录.html"));
  const std::string frameset = ReadFileBytes(site / "全部微信聊天记录.html");
  EXPECT_TRUE(Contains(frameset, "src=\"Mixed/Mixed%E7%9A%84"));
  EXPECT_TRUE(Contains(frameset, "src=\"assets/navigation.html\""));
  // The fixed wording comes from the language: Chinese here, English below.
  EXPECT_TRUE(Contains(frameset, "<title>全部微信聊天记录</title>"));
  EXPECT_TRUE(Contains(nav, ">微信好友<") && Contains(nav, ">消息条目<"));
  Export english(2, EnglishLang());
  const fs::path englishSite = english.Run({&mixed, &live});
  const std::string englishNav = ReadFileBytes(englishSite / "assets" / "navigation.html");
  EXPECT_TRUE(Contains(englishNav, ">WeChat Contacts<") && Contains(englishNav, ">Messages<"));
  EXPECT_TRUE(Contains(englishNav, "<span class=\"nav-badge\">Group</span>"));
  // File names follow the language too; a name's spaces are dropped.
  EXPECT_TRUE(Contains(ReadFileBytes(englishSite / "AllWeChatChats.html"),
                       "<title>All WeChat Chats</title>"));
  const std::string englishPage = ReadFileBytes(englishSite / "Mixed" / "Mixed_WeChatChats.html");
  EXPECT_TRUE(Contains(englishPage, ">Open the page in a recent browser.<"));
  for (const std::string* page : {&englishNav, &englishPage})
    EXPECT_FALSE(Contains(*page, "好友") || Contains(*page, "消息") || Contains(*page, "浏览器"));

  // Only deleted messages: the counts follow.
  Export deletedOnly;
  const fs::path onlyDeleted = deletedOnly.Run({&mixed}, true);
  EXPECT_TRUE(Contains(ReadFileBytes(onlyDeleted / "assets" / "navigation.html"), "[1/1]"));
}

// A user who stops the export while the site is written gets no complete-looking site: the
// pages stop where the stop was heard and the export fails with "stopped".
TEST(ChatSite, AStopIsHeardBetweenMessages) {
  struct StopAfterAsked : IExportProgress {
    void SetProgress(int) override {}
    void AddProgress(double) override {}
    bool StopRequested() const override { return --answers < 0; }
    mutable int answers = 0;
  };
  WxWorld world;
  auto& first = world.Conversation("wxid_first", "First");
  auto& second = world.Conversation("wxid_second", "Second");
  for (int i = 0; i < 3; ++i) {
    world.Message(first, "one " + std::to_string(i));
    world.Message(second, "two " + std::to_string(i));
  }
  for (int answers : {0, 2, 100}) {
    SCOPED_TRACE(answers);
    StopAfterAsked progress;
    progress.answers = answers;
    Export run(2, ChineseLang(), &progress);
    const fs::path site = run.Run({&first, &second});
    const bool stopped = answers < 100;
    EXPECT_EQ(run.saved, stopped ? 0 : 1);
    EXPECT_EQ(run.writer.LastError(), stopped ? "stopped" : "");
    EXPECT_EQ(fs::exists(site / "Second" / "Second的微信聊天记录.html"), !stopped);
  }
}

TEST(ChatSite, PagesEscapeTextMarkRecoveredMessagesAndCopyOrLinkMedia) {
  WxWorld world;
  auto& chat = world.Conversation("wxid_x", "<b>Eve</b>");
  world.Message(chat, "<script>alert(1)</script> & \"quotes\"");
  auto& recovered = world.Message(chat, "deleted words", true);
  recovered.m_deleted = 1;
  recovered.m_source = WxMessageSource::kCarved;
  recovered.m_origin.m_carved = true;
  recovered.m_origin.m_page = 12;
  recovered.m_origin.m_offset = 45123;
  recovered.m_origin.m_site = CarveSite::kFreeblock;

  Export run;
  const fs::path stored = run.dir.path() / "4f2a9c";  // no extension, as in a backup
  WriteFileBytes(stored, std::string("\xFF\xD8\xFF\xE0jpeg bytes", 14));
  auto& picture = world.Message(chat, "<msg><img/></msg>");
  picture.m_type = 3;
  picture.m_mediaKind = kWxMediaPicture;
  picture.m_mediaState = 2;
  picture.m_mediaPath = stored.string();
  auto& emoji = world.Message(chat, "<msg><emoji/></msg>");
  emoji.m_type = 47;
  emoji.m_mediaKind = kWxMediaPicture;
  emoji.m_mediaState = 1;
  emoji.m_mediaPath = "http://emoji.example/e.gif";

  world.Message(chat, "read from a damaged file").m_state = RecordState::kDamagedDatabase;
  auto& before = world.Message(chat, "words before an edit");
  MarkEarlierVersion(before);
  before.m_source = WxMessageSource::kCarved;
  before.m_origin.m_carved = true;
  before.m_origin.m_page = 3;
  before.m_origin.m_offset = 900;
  before.m_origin.m_site = CarveSite::kFreeblock;

  const fs::path site = run.Run({&chat});
  ASSERT_EQ(run.saved, 1) << run.writer.LastError();
  const fs::path folder = site / "bEveb";
  const std::string page = ReadFileBytes(folder / "bEveb的微信聊天记录.html");

  EXPECT_FALSE(Contains(page, "<script>alert"));
  EXPECT_TRUE(Contains(page, "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;quotes&quot;"));
  EXPECT_TRUE(Contains(page, "&lt;b&gt;Eve&lt;/b&gt;"));
  // The recovered message is marked and says where it was found, beside its bubble.
  const size_t row = page.find("wx-msg-row--me wx-msg-row--delete");
  ASSERT_NE(row, std::string::npos);
  EXPECT_TRUE(Contains(page.substr(row, 900), "deleted words"));
  EXPECT_TRUE(
      Contains(page.substr(row, 900), "恢复位置: MM.sqlite: page 12 offset 45123 freeblock"));
  EXPECT_EQ(Count(page, "wx-msg-row--delete"), 1u);
  // One from a damaged database is not called deleted but says what is known of it.
  EXPECT_TRUE(Contains(page, "恢复位置: recovered from a damaged database, MM.sqlite</div>"));
  // Nor is an earlier version of a message the phone still holds.
  EXPECT_TRUE(
      Contains(page, "恢复位置: earlier version, MM.sqlite: page 3 offset 900 freeblock</div>"));
  // A local picture is copied beside the page, named by its message and its content type; a web
  // address is linked as it is.
  EXPECT_EQ(ReadFileBytes(folder / "微信附件" / "3.jpg").size(), 14u);
  EXPECT_TRUE(Contains(page, "href=\"%E5%BE%AE%E4%BF%A1%E9%99%84%E4%BB%B6/3.jpg\""));
  EXPECT_TRUE(Contains(page, "<img src=\"http://emoji.example/e.gif\""));
  // Styles, script and icons come with the site.
  for (const char* asset : {"css/weixin.css", "css/nav.css", "js/page.js", "images/sound_L.png"}) {
    EXPECT_TRUE(fs::exists(site / "assets" / asset)) << asset;
  }
}

TEST(ChatSite, EachConversationGetsItsOwnCsvWithWhereRecoveredMessagesWereFound) {
  WxWorld world;
  auto& first = world.Conversation("wxid_1", "First");
  world.Message(first, "hello,\r\nworld");
  auto& fromIndex = world.Message(first, "only in the index");
  fromIndex.m_deleted = 1;
  fromIndex.m_source = WxMessageSource::kFullText;
  auto& second = world.Conversation("wxid_2", "Second");
  world.Message(second, "second one");

  Export run;
  run.Run({&first, &second});
  ASSERT_EQ(run.saved, 1) << run.writer.LastError();
  const fs::path csvAccount = run.writer.ExportFolder() / "表格格式" / "MyName";
  const std::string a = ReadFileBytes(csvAccount / "First" / "First的微信聊天记录.csv");
  const std::string b = ReadFileBytes(csvAccount / "Second" / "Second的微信聊天记录.csv");
  // Header plus one line per message; line breaks inside a message do not split its line.
  EXPECT_EQ(Count(a, "\r\n"), 3u);
  EXPECT_EQ(Count(b, "\r\n"), 2u);
  EXPECT_TRUE(Contains(a, "\"hello,world\""));
  EXPECT_TRUE(Contains(a, ",deleted: fts_message.db (full-text index)\r\n"));
  EXPECT_FALSE(Contains(b, "hello"));
  // The category's own CSV file is still written.
  EXPECT_TRUE(fs::exists(run.writer.ExportFolder() / "表格格式" / "微信聊天记录.csv"));
}

TEST(ChatSite, HostileNamesStayInsideTheExportAndDoNotOverwriteEachOther) {
  WxWorld world;
  auto& dots = world.Conversation("wxid_1", "../../..");
  world.Message(dots, "a");
  auto& slash = world.Conversation("wxid_2", "/etc/passwd");
  world.Message(slash, "b");
  auto& twin = world.Conversation("wxid_3", "etcpasswd");
  world.Message(twin, "c");

  Export run;
  const fs::path site = run.Run({&dots, &slash, &twin});
  ASSERT_EQ(run.saved, 1) << run.writer.LastError();
  for (const fs::path& file : run.writer.WrittenFiles()) {
    EXPECT_TRUE(Inside(file, run.writer.ExportFolder())) << file;
  }
  // Two conversations cleaned to the same title get pages of their own.
  EXPECT_TRUE(fs::exists(site / "etcpasswd"));
  EXPECT_TRUE(fs::exists(site / "etcpasswd(2)"));

  // A media name from data cannot leave the conversation's folder either.
  CExportWriter writer({2, "WxChatRecord", "Wx", "WxChatRecord", true}, nullptr, ChineseLang());
  TempDir dir;
  ASSERT_EQ(BeginExport(writer, dir.path(), "Phone"), 1);
  const fs::path source = dir.path() / "source.png";
  WriteFileBytes(source, "\x89PNG");
  FriendItem conversation;
  BaseItem message;
  conversation.m_children.push_back(&message);
  ChatSiteApp app;
  app.describe = [&source](const BaseItem&) {
    ChatMessage m;
    m.kind = ChatMessageKind::kPicture;
    m.media = source.string();
    m.mediaName = "../../../outside.png";
    return m;
  };
  auto site2 = std::make_shared<CChatSite>(writer, app, false);
  site2->AddConversationEntry({&conversation, "c", "", false});
  CChatSite::Install(writer, site2);
  ASSERT_EQ(SaveExport(writer), 1) << writer.LastError();
  EXPECT_FALSE(fs::exists(dir.path() / "outside.png"));
  for (const fs::path& file : writer.WrittenFiles()) EXPECT_TRUE(Inside(file, dir.path())) << file;
}

// A QQ picture the backup holds is copied beside the page and shown; one it does not hold is not
// pointed at.
TEST(ChatSite, QqPicturesTheBackupHoldsAreCopiedAndShown) {
  TempDir dir;
  const fs::path stored = dir.path() / "5e1f0c";  // no extension, as in a backup
  WriteFileBytes(stored, "\x89PNG picture bytes");
  CQqLocalUser account;
  account.m_name = "me";
  DBITEM_QqFriend partner;
  partner.m_uin = "10001";
  partner.m_name = "Carol";
  partner.m_kind = kQqFriend;
  partner.m_account = &account;
  DBITEM_QqChat held, missing;
  for (DBITEM_QqChat* message : {&held, &missing}) {
    message->m_type = 1;
    message->m_content = "[picture]";
    message->m_owner = &partner;
    message->m_sender = &partner;
    partner.m_children.push_back(message);
  }
  held.m_picUrl = "[{\"md5\":\"0A1B\"}]";
  held.m_mediaPath = stored.string();
  held.m_mediaName = "0A1B.png";
  missing.m_picUrl = "[{\"md5\":\"9F9F\"}]";

  CExportWriter writer({0, "QQChatRecord", "QQ", "QQChatRecord", true}, nullptr, ChineseLang());
  ASSERT_EQ(BeginExport(writer, dir.path() / "out", "Phone"), 1);
  InstallQqChatSite(writer, {&partner}, false);
  BeginRecords(writer, QqRecordKind(), 2);
  ASSERT_EQ(SaveExport(writer), 1) << writer.LastError();
  const fs::path folder = writer.ExportFolder() / "网页格式" / "me" / "Carol";
  const std::string page = ReadFileBytes(folder / "Carol的QQ聊天记录.html");
  EXPECT_EQ(Count(page, "class=\"wx-msg-img__bg\"><img src=\"%E9%99%84%E4%BB%B6/0A1B.png\""), 1u)
      << page;
  EXPECT_TRUE(Contains(page, "<span>[picture]</span>")) << page;
  EXPECT_FALSE(Contains(page, "image_original")) << page;
  bool copied = false;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.path().filename() == "0A1B.png")
      copied = ReadFileBytes(entry.path()) == "\x89PNG picture bytes";
  EXPECT_TRUE(copied);
}

TEST(ChatSite, LongConversationsAreSplitIntoLinkedPages) {
  FriendItem conversation;
  std::vector<std::unique_ptr<BaseItem>> messages;
  const size_t total = 2 * kChatMessagesPerPage + 7;
  for (size_t i = 0; i < total; ++i) {
    messages.push_back(std::make_unique<BaseItem>());
    conversation.m_children.push_back(messages.back().get());
  }
  CExportWriter writer({0, "QQChatRecord", "QQ", "QQChatRecord", true}, nullptr, ChineseLang());
  TempDir dir;
  ASSERT_EQ(BeginExport(writer, dir.path(), "Phone"), 1);
  ChatSiteApp app;
  app.ownerName = "me";
  app.describe = [](const BaseItem&) {
    ChatMessage m;
    m.html = "x";
    return m;
  };
  auto site = std::make_shared<CChatSite>(writer, app, false);
  site->AddConversationEntry({&conversation, "Big", "", false});
  CChatSite::Install(writer, site);
  ASSERT_EQ(SaveExport(writer), 1) << writer.LastError();

  const fs::path folder = writer.ExportFolder() / "网页格式" / "me" / "Big";
  const std::string first = ReadFileBytes(folder / "Big的QQ聊天记录.html");
  const std::string third = ReadFileBytes(folder / "Big的QQ聊天记录_3.html");
  EXPECT_EQ(Count(first, "wx-msg-row--other"), kChatMessagesPerPage);
  EXPECT_EQ(Count(third, "wx-msg-row--other"), 7u);
  EXPECT_TRUE(Contains(
      third, "<a href=\"Big%E7%9A%84QQ%E8%81%8A%E5%A4%A9%E8%AE%B0%E5%BD%95_2.html\">2</a>"));
  const std::string nav = ReadFileBytes(folder.parent_path() / "assets" / "navigation.html");
  EXPECT_EQ(Count(nav, "target=\"showframe\">"), 4u);  // the row and its three pages
  EXPECT_TRUE(Contains(nav, "[" + std::to_string(total) + "]"));
}

// A tar archive of one file under `name`, made by hand so that the name can be anything.
std::string TarWithOneFile(const std::string& name, const std::string& content) {
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  header.replace(100, 7, "0000644");
  char size[12];
  std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(content.size()));
  header.replace(124, 11, size);
  header.replace(136, 11, "00000000000");
  header[156] = '0';
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(263, 2, "00");
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  header.replace(148, 7, std::string(checksum, 6) + '\0');
  std::string body = content;
  body.resize((content.size() + 511) / 512 * 512, '\0');
  return header + body + std::string(1024, '\0');
}

TEST(ChatSite, AssetsUnpackOnlyBelowTheirFolder) {
  TempDir dir;
  const fs::path target = dir.path() / "a" / "assets";
  std::string error;
  ASSERT_EQ(UnpackArchive(TarWithOneFile("../../escaped.txt", "x"), target, error), 1) << error;
  ASSERT_EQ(UnpackArchive(TarWithOneFile("/tmp/absolute.txt", "x"), target, error), 1) << error;
  EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(target / "tmp" / "absolute.txt"));
  ASSERT_EQ(UnpackArchive(TarWithOneFile("css/ok.css", "body{}"), target, error), 1) << error;
  EXPECT_EQ(ReadFileBytes(target / "css" / "ok.css"), "body{}");
  // Unpacking again replaces what is there.
  ASSERT_EQ(UnpackArchive(TarWithOneFile("css/ok.css", "p{}"), target, error), 1) << error;
  EXPECT_EQ(ReadFileBytes(target / "css" / "ok.css"), "p{}");
  EXPECT_EQ(UnpackArchive("not an archive at all", target, error), 0);
}

}  // namespace
}  // namespace tarsen
