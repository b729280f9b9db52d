// WeChat messages: the sender and key rules of a conversation, full-text rows linked to messages
// or turned into deleted ones, the session walker, media and the rendered texts, and a whole
// backup with both column orders, several message databases, a log, the full-text index and
// session files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "backup/FileListDB.h"
#include "core/CategorySource.h"
#include "pipeline/CategoryTable.h"
#include "report/RecordColumns.h"
#include "sources/common/AppAccounts.h"
#include "sources/voice/VoiceQueue.h"
#include "sources/wechat/WxAccounts.h"
#include "sources/wechat/WxCategories.h"
#include "sources/wechat/WxMedia.h"
#include "sources/wechat/WxSessions.h"
#include "sources/wechat/WxSettings.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/WeChatFixture.h"
#include "tools/fixtures/WeChatMessageFixture.h"

namespace tarsen {
namespace {

using namespace fixtures;

struct Account {
  // The user is held by unique_ptr, so its address stays fixed for the whole test; outgoing
  // messages are checked against a.user.get() by address.
  std::unique_ptr<CWxLocalUser> user = std::make_unique<CWxLocalUser>();
  Account() {
    user->m_userName = "wxid_me";
    user->m_name = "Me";
    user->m_accountKey = WxAccountKey("wxid_me");
    user->RegisterSelf();
    user->SetMessageLabels("System", "[left] ");
  }
  DBITEM_WxFriend* Add(const std::string& userName, const std::string& name) {
    auto contact = std::make_unique<DBITEM_WxFriend>();
    contact->m_userName = userName;
    contact->m_name = name;
    contact->m_type = 3;
    return user->AddContact(std::move(contact), -1, true);
  }
  DBITEM_WxChat* Message(DBITEM_WxFriend* contact, int id, int time, const std::string& text,
                         int type = 1, int des = 1) {
    auto m = std::make_unique<DBITEM_WxChat>();
    m->m_mesLocalId = id;
    m->m_createTime = time;
    m->m_text = text;
    m->m_type = type;
    m->m_des = des;
    return user->AddWeChatMessage(*user->ConversationOf(*contact), std::move(m));
  }
  // Builds a full-text index row. m_userNameId is the index's numeric id for a contact, not a user
  // name, while id and time form the same pair that keys messages. The caller owns the row until
  // it is passed to MergeFtsMessage or pushed onto m_carvedFullText.
  std::unique_ptr<DBITEM_WxBakChatContent> Row(int userId, int id, int time,
                                               const std::string& text) {
    auto row = std::make_unique<DBITEM_WxBakChatContent>();
    row->m_userNameId = userId;
    row->m_mesLocalId = id;
    row->m_createTime = time;
    row->m_message = text;
    return row;
  }
};

// m_sender is cast to a contact; the tests only compare the result by address or read its name
// fields.
const DBITEM_WxFriend* SenderOf(const DBITEM_WxChat* message) {
  return static_cast<const DBITEM_WxFriend*>(message->m_sender);
}

// Shows how a room message picks its sender. A "userName:\n" prefix names a member and is stripped
// from m_shown, an unknown prefix makes one out-of-group member, and system, own and untyped
// messages follow their own rules. One-to-one chats and duplicate detection are checked at the
// end.
TEST(WxMessages, SenderRulesOfChatRoomsAndPeople) {
  Account a;
  DBITEM_WxFriend* room = a.Add("777@chatroom", "Room");
  DBITEM_WxFriend* member = a.Add("wxid_member", "Member");
  DBITEM_WxFriend* person = a.Add("wxid_person", "Person");
  ASSERT_EQ(room->m_category, kWxChatRoom);

  const DBITEM_WxChat* fromMember = a.Message(room, 1, 100, "wxid_member:\nhello room");
  EXPECT_EQ(SenderOf(fromMember), member);
  EXPECT_EQ(fromMember->m_shown, "hello room");

  // A sender who is no contact becomes one out-of-group member, reused for later messages.
  const DBITEM_WxChat* left1 = a.Message(room, 2, 101, "wxid_gone:\nfirst");
  const DBITEM_WxChat* left2 = a.Message(room, 3, 102, "wxid_gone:\nsecond");
  ASSERT_NE(SenderOf(left1), nullptr);
  EXPECT_EQ(SenderOf(left1), SenderOf(left2));
  EXPECT_EQ(SenderOf(left1)->m_userName, "wxid_gone");
  // The out-of-group member takes its user name from the prefix, and its name is the "[left] "
  // label followed by the room's name.
  EXPECT_EQ(SenderOf(left1)->m_name, "[left] Room");
  EXPECT_EQ(left2->m_shown, "second");

  // A type 10002 message goes to the user's system contact, and des 0 goes to the user itself,
  // even inside a room.
  EXPECT_EQ(SenderOf(a.Message(room, 4, 103, "<sysmsg>recalled</sysmsg>", 10002)),
            &a.user->SystemContact());
  EXPECT_EQ(SenderOf(a.Message(room, 5, 104, "mine", 1, 0)), a.user.get());
  // Ordinary text that merely holds a colon and a line break names no sender.
  const DBITEM_WxChat* plain = a.Message(room, 6, 105, "note to all: see\nbelow", -1);
  // With type -1 no prefix is taken. The text stays whole and the room itself is the sender.
  EXPECT_EQ(SenderOf(plain), room);
  EXPECT_EQ(plain->m_shown, "note to all: see\nbelow");

  // In a one-to-one chat the partner sends des 1 messages and the user sends des 0 ones.
  EXPECT_EQ(SenderOf(a.Message(person, 1, 200, "hi")), person);
  EXPECT_EQ(SenderOf(a.Message(person, 2, 201, "hi back", 1, 0)), a.user.get());

  // The same number in one conversation is one message; without a number, time and text decide.
  EXPECT_EQ(a.Message(person, 1, 999, "another copy"), nullptr);
  EXPECT_NE(a.Message(person, -1, 300, "no number"), nullptr);
  EXPECT_EQ(a.Message(person, -1, 300, "no number"), nullptr);
  EXPECT_NE(a.Message(person, -1, 300, "no number, other text"), nullptr);
  EXPECT_EQ(person->m_conversation->m_children.size(), 4u);
}

// A carved row under a live message's number and time: the same text is that message's own copy,
// other text the message as it read before (a recalled message's row is rewritten with the
// notice), unless the row was partly overwritten or read another time.
TEST(WxMessages, CarvedRowsUnderALiveNumber) {
  struct Case {
    const char* what;
    int time;
    const char* text;
    bool partial;
    bool earlier;  // kept as an earlier version; else not kept at all
  };
  const Case kCases[] = {
      {"its own copy", 500, "see you at noon", false, false},
      {"the text before the recall", 500, "see you at one", false, true},
      {"partly overwritten", 500, "see you at \x01\x02", true, false},
      {"another time under the number", 501, "see you at one", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Account a;
    DBITEM_WxFriend* person = a.Add("wxid_person", "Person");
    a.Message(person, 7, 500, "see you at noon");
    // Makes a deleted, carved copy of message 7 with the case's time, text and partial flag. It
    // returns nullptr when the copy is not kept, and each case calls it twice.
    const auto addCarved = [&] {
      auto carved = std::make_unique<DBITEM_WxChat>();
      carved->m_mesLocalId = 7;
      carved->m_createTime = c.time;
      carved->m_text = c.text;
      carved->m_type = 1;
      carved->m_des = 1;
      carved->m_deleted = 1;
      carved->m_partial = c.partial;
      carved->m_source = WxMessageSource::kCarved;
      return a.user->AddWeChatMessage(*a.user->ConversationOf(*person), std::move(carved));
    };
    const DBITEM_WxChat* kept = addCarved();
    // Only the "text before the recall" case is kept: its number and time match, its text differs
    // and it is whole.
    ASSERT_EQ(kept != nullptr, c.earlier);
    if (!kept) continue;
    EXPECT_STREQ(RecordStateText(*kept), "earlier version");
    EXPECT_EQ(kept->m_shown, c.text);
    // The conversation now holds the live message and this one earlier version.
    EXPECT_EQ(person->m_conversation->m_children.size(), 2u);
    // Found again in another place: still one earlier version.
    EXPECT_EQ(addCarved(), nullptr);
  }
}

// A full-text row whose number, time and text match a live message is linked to it through
// m_fullText. A row with no live message becomes a deleted message from kFullText, and a second
// copy of either row changes nothing.
TEST(WxMessages, FullTextRowsLinkOrBecomeDeletedMessages) {
  Account a;
  DBITEM_WxFriend* person = a.Add("wxid_person", "Person");
  DBITEM_WxConversation& conversation = *a.user->ConversationOf(*person);
  DBITEM_WxChat* live = a.Message(person, 7, 500, "live text");

  // MergeFtsMessage returns true when the row is linked or added, and false when it changes
  // nothing.
  EXPECT_TRUE(a.user->MergeFtsMessage(a.Row(1, 7, 500, "live text"), conversation));
  ASSERT_NE(live->m_fullText, nullptr);
  // The same row carved a second time.
  EXPECT_FALSE(a.user->MergeFtsMessage(a.Row(1, 7, 500, "live text"), conversation));

  EXPECT_TRUE(a.user->MergeFtsMessage(a.Row(1, 8, 600, "gone from the chat"), conversation));
  // The key is the local id shifted into the upper 32 bits plus the create time. For example, 8 <<
  // 32 is 34359738368, and adding 600 gives 34359738968.
  const int64_t key = (int64_t{8} << 32) + 600;
  ASSERT_TRUE(conversation.m_messageIndex.contains(key));
  const DBITEM_WxChat* recovered = conversation.m_messageIndex.at(key);
  EXPECT_EQ(recovered->m_deleted, 1);
  EXPECT_EQ(recovered->m_shown, "gone from the chat");
  EXPECT_EQ(recovered->m_source, WxMessageSource::kFullText);
  EXPECT_FALSE(a.user->MergeFtsMessage(a.Row(1, 8, 600, "gone from the chat"), conversation));
  // The two children are live message 7 and recovered message 8; linking a row adds no child.
  EXPECT_EQ(conversation.m_children.size(), 2u);

  // A carved row of an id no contact owns gets a contact of its own.
  a.user->m_carvedFullText.push_back(a.Row(42, 1, 700, "whose is this"));
  a.user->MergeCarvedFullText();
  const DBITEM_WxFriend* unknown = a.user->FindByFullTextId(42);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->m_userName, "未知好友_42");
  EXPECT_EQ(unknown->m_category, kWxOrphan);
  ASSERT_NE(unknown->m_conversation, nullptr);
  EXPECT_EQ(unknown->m_conversation->m_children.size(), 1u);
}

// WxSessionFile builds a session file for one peer with a display name, sender, last message and
// time. WalkSessionData returns that time and a list of tagged text entries.
TEST(WxSessions, WalkerReadsTheFieldsAndSurvivesDamage) {
  const std::string file =
      WxSessionFile("wxid_peer", "Peer Name", "wxid_peer", "see you", 1600000123);
  auto walk = [](const std::string& bytes) {
    // The walker reads the string's bytes in place through a span of uint8_t.
    return WalkSessionData(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  };
  const WxSessionData data = walk(file);
  EXPECT_EQ(data.time, 1600000123);
  auto text = [&](uint8_t tag) {
    for (const WxSessionEntry& e : data.entries)
      if (e.tag == tag) return e.text;
    return std::string("<none>");
  };
  EXPECT_EQ(text(kWxSessionUser), "wxid_peer");
  EXPECT_EQ(text(kWxSessionDisplayName), "Peer Name");
  EXPECT_EQ(text(kWxSessionSender), "wxid_peer");
  EXPECT_EQ(text(kWxSessionLastMessage), "see you");
  EXPECT_EQ(text(kWxSessionAvatar), "http://wx.qlogo.cn/mmhead/wxid_peer/132");

  // An XML last message the walk did not reach is found after its 0x5A field.
  const std::string xml = "<msg><appmsg><title>t</title></appmsg></msg>";
  // The XML's length is written as a single byte after the 0x5A tag; this works because the XML is
  // 44 bytes long.
  const std::string hidden =
      std::string("\x10\x01\x02\x03\x5A", 5) + static_cast<char>(xml.size()) + xml;
  // The XML found this way is the walk's last entry.
  EXPECT_EQ(walk(hidden).entries.back().text, xml);

  // Every cut of the file and a run of hostile lengths end without reading past the bytes.
  for (size_t cut = 0; cut < file.size(); ++cut) walk(file.substr(0, cut));
  walk(std::string("\x5A\xFF\xFF\xFF\xFF\x0F", 6));
  walk(std::string("\x0A\x30\x12\x7F", 4));
}

// By default RenderMessageText renders for a page, and passing false renders plain text. A format
// string, when given, puts the duration where %s stands.
TEST(WxMessageText, CallsArticlesLinksAndRedPackets) {
  EXPECT_EQ(RenderMessageText("<voipinvitemsg><duration>75</duration></voipinvitemsg>"),
            "通话时长：75 秒");
  // With no duration element, the call renders with a duration of 0.
  EXPECT_EQ(RenderMessageText("<voipinvitemsg><status>1</status></voipinvitemsg>"),
            "通话时长：0 秒");
  // In the export's language, escaped for a page like any text.
  EXPECT_EQ(RenderMessageText("<voipinvitemsg><duration>75</duration></voipinvitemsg>", true,
                              "Call <%s s>"),
            "Call &lt;75 s&gt;");
  // The article has three items, and the second item's URL has no scheme.
  const std::string article =
      "<msg><appmsg><mmreader><category>"
      "<item><title><![CDATA[One]]></title><url><![CDATA[http://a/1]]></url></item>"
      "<item><title><![CDATA[Two]]></title><url><![CDATA[a/2]]></url></item>"
      "<item><title><![CDATA[Three]]></title><url><![CDATA[http://a/3]]></url></item>"
      "</category></mmreader></appmsg></msg>";
  EXPECT_EQ(RenderMessageText(article), "1." + MakeLinkHtml("http://a/1", "One") + "\r\n2." +
                                            MakeLinkHtml("http://a/2", "Two") + "\r\n3." +
                                            MakeLinkHtml("http://a/3", "Three"));
  EXPECT_EQ(RenderMessageText(article, false),
            "1.One <http://a/1>\r\n2.Two <http://a/2>\r\n3.Three <http://a/3>");
  EXPECT_EQ(MakeLinkHtml("example.com/x", "X"),
            "<a href=\"http://example.com/x\" target=\"_blank\" title=\"X\">X</a><br/>");
  EXPECT_EQ(RenderMessageText("plain words"), "plain words");
  // A body that is no XML is text: escaped for a page, as it is for CSV.
  EXPECT_EQ(RenderMessageText("<msg><broken"), "&lt;msg&gt;&lt;broken");
  EXPECT_EQ(RenderMessageText("<msg><broken", false), "<msg><broken");
  // HtmlToText drops tags and the script's contents and turns &nbsp; into a space. As the expected
  // string shows, the bolded name and the words that follow each end in a line break.
  EXPECT_EQ(HtmlToText("<img src=\"SystemMessages_HongbaoIcon.png\"/> <b>Zhang</b> opened "
                       "your&nbsp;packet<script>x()</script>"),
            "Zhang\nopened your packet\n");
}

// Each call to `file` writes a one-byte file into the temp dir and registers it in the user's
// media index. The entry goes under a map kind and the key "contact account key/message id", and
// holds a relative path, the full path and the name. A message added afterwards takes its media
// from that index.
TEST(WxMedia, PictureKindsFollowTheFilesPresent) {
  TempDir dir;
  Account a;
  DBITEM_WxFriend* person = a.Add("wxid_person", "Person");
  WxMediaIndex& index = a.user->m_media;
  auto file = [&](WxMediaMap map, int id, const std::string& name) {
    const std::string path = (dir.path() / name).string();
    WriteFileBytes(path, "x");
    index.maps[map][person->m_accountKey + "/" + std::to_string(id)] = {"Img/" + name, path, name};
    return path;
  };
  const std::string thumb = file(kWxMapThumbnail, 1, "1.pic_thum");
  // Only a thumbnail is indexed for id 1, so this type 3 message gets kind kWxMediaPicture, the
  // thumbnail's path and state 2.
  const DBITEM_WxChat* onlyThumb = a.Message(person, 1, 1, "<msg/>", 3);
  EXPECT_EQ(onlyThumb->m_mediaKind, kWxMediaPicture);
  EXPECT_EQ(onlyThumb->m_mediaPath, thumb);
  EXPECT_EQ(onlyThumb->m_mediaState, 2);

  // A message the index alone knows (no type) takes the type of its media.
  file(kWxMapVoice, 2, "2.aud");
  // With type -1 and empty text, the voice file indexed for id 2 sets the message's type to 34.
  DBITEM_WxChat* voice = a.Message(person, 2, 2, "", -1);
  EXPECT_EQ(voice->m_type, 34);
  EXPECT_EQ(voice->m_mediaKind, kWxMediaVoice);

  // A file message whose data is gone.
  const DBITEM_WxChat* missing =
      a.Message(person, 3, 3, "<msg><appmsg><type>6</type></appmsg></msg>", 49);
  EXPECT_EQ(missing->m_mediaKind, kWxMediaFileMissing);
  const DBITEM_WxChat* emoji =
      a.Message(person, 4, 4, "<msg><emoji md5=\"m\" cdnurl=\"http://emoji/1\"/></msg>", 47);
  // An emoji takes its cdnurl as its path with state 1; no local file is involved.
  EXPECT_EQ(emoji->m_mediaPath, "http://emoji/1");
  EXPECT_EQ(emoji->m_mediaState, 1);
}

// Bundles what Load fills and keeps alive. The account set holds index.get(), and because members
// are destroyed in reverse order, the set goes before the index. run.diagnostics points at the
// diagnostics member.
struct LoadedBackup {
  std::unique_ptr<CFileListDB> index = std::make_unique<CFileListDB>();
  std::unique_ptr<CWxAccountSet> set;
  CAppRun run;
  CDiagnostics diagnostics;
};

void Load(const std::filesystem::path& backup, const std::filesystem::path& cache,
          LoadedBackup& loaded, CVoiceQueue* voiceQueue = nullptr) {
  ASSERT_TRUE(loaded.index->Open(backup.string(), CFileListDB::kModePlainFolder));
  loaded.set = std::make_unique<CWxAccountSet>(loaded.index.get());
  loaded.run.diagnostics = &loaded.diagnostics;
  loaded.run.lang = [](const std::string& key) {
    if (key == "UserOutGroup") return std::string("[left] ");
    if (key == "SystemMessage") return std::string("System");
    return std::string();
  };
  loaded.set->SetMediaTargets(cache.string(), voiceQueue);
  // Exactly one account must be found and then analysed.
  ASSERT_EQ(loaded.set->FindAccounts(loaded.run), 1);
  ASSERT_EQ(loaded.set->AnalyseWeChat(loaded.run, 1700000000), 1);
}

const DBITEM_WxChat* FindText(const DBITEM_WxFriend* contact, const std::string& text) {
  if (!contact || !contact->m_conversation) return nullptr;
  for (BaseItem* item : contact->m_conversation->m_children) {
    const auto* message = static_cast<const DBITEM_WxChat*>(item);
    // Deleted rows of the fixture carry a long tail after their words.
    if (message->m_shown == text || message->m_shown.starts_with(text + " -- ")) return message;
  }
  return nullptr;
}

TEST(WxAccounts, MessagesOfABackupLiveCarvedAndSecondary) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  // The same backup is built in both layouts: the manifest form (false) and a plain folder (true).
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain folder" : "manifest");
    TempDir dir;
    LoadedBackup loaded;
    // Voice notes go to the conversion queue; this one records them and writes a stand-in WAV.
    std::vector<std::string> converted;
    // The decoder records each input path, writes "RIFF" to the output and returns 1.
    CVoiceQueue voices(dir.path() / "voices",
                       [&converted](const std::filesystem::path& input,
                                    const std::filesystem::path& output, VoiceDecodeReport*) {
                         converted.push_back(input.string());
                         WriteFileBytes(output, "RIFF");
                         return 1;
                       });
    Load(BuildWeChatMessagesBackup(dir.path() / "backup", plain), dir.path() / "cache", loaded,
         &voices);
    ASSERT_FALSE(loaded.set->Accounts().empty());
    const CWxLocalUser& a = *loaded.set->Accounts()[0];
    const DBITEM_WxFriend* friend1 = a.FindContact("wxid_friend1");
    const DBITEM_WxFriend* room = a.FindContact("12345@chatroom");
    const DBITEM_WxFriend* nine = a.FindContact("wxid_member9");
    // wxid_member9 is the group member who writes the log's messages below.
    ASSERT_TRUE(friend1 && room && nine);

    struct Expect {
      const char* what;
      const DBITEM_WxFriend* contact;
      std::string text;
      int deleted;
      WxMessageSource source;
    };
    const Expect kMessages[] = {
        {"live, old column order", friend1, "Hello Zhang", 0, WxMessageSource::kChatTable},
        {"carved, old column order", friend1, "deleted secret from Zhang", 1,
         WxMessageSource::kCarved},
        {"greeting joins the chat", friend1, "I am Zhang, add me", 0, WxMessageSource::kChatTable},
        {"full-text row without a chat row", friend1, "only the index remembers", 1,
         WxMessageSource::kFullText},
        {"carved full-text row", friend1, "carved from the index", 1, WxMessageSource::kFullText},
        {"live, alphabetical order", a.FindContact("gh_news"), "news that was deleted", 1,
         WxMessageSource::kCarved},
        {"carved group message", room, "deleted in the room", 1, WxMessageSource::kCarved},
        {"written to the log", nine, "nine three in the log", 0, WxMessageSource::kChatTable},
        {"deleted in the log", nine, "nine four deleted in the log", 1, WxMessageSource::kCarved},
        {"session file of a deleted contact", a.FindContact("wxid_gone1"), "goodbye forever", 1,
         WxMessageSource::kSession},
        {"conversation known to the index alone", a.FindContact("wxid_ftsonly"),
         "from a conversation without a table", 1, WxMessageSource::kFullText},
        // Freeing the user-id row overwrote its id: its content rows are an unknown id's.
        {"carved user id", a.FindContact("未知好友_7"), "row of a carved user id", 1,
         WxMessageSource::kFullText},
        {"unknown user id", a.FindContact("未知好友_9"), "row of an unknown user id", 1,
         WxMessageSource::kFullText},
    };
    for (const Expect& e : kMessages) {
      SCOPED_TRACE(e.what);
      const DBITEM_WxChat* message = FindText(e.contact, e.text);
      ASSERT_NE(message, nullptr);
      EXPECT_EQ(message->m_deleted, e.deleted);
      EXPECT_EQ(message->m_source, e.source);
      // Any message expected from kCarved must also be marked carved in its origin.
      if (e.source == WxMessageSource::kCarved) {
        EXPECT_TRUE(message->m_origin.m_carved);
      }
    }
    // The message deleted in the log records a nonzero WAL frame as its origin.
    EXPECT_NE(FindText(nine, "nine four deleted in the log")->m_origin.m_walFrame, 0u);
    const DBITEM_WxFriend* carvedUser = a.FindContact("wxid_carvedfts");
    ASSERT_NE(carvedUser, nullptr);
    EXPECT_EQ(carvedUser->m_category, kWxOrphan);
    // A table whose partner is no contact is not read.
    EXPECT_EQ(a.FindContact("wxid_stranger"), nullptr);

    // The live row the index also holds is one message, linked to its row.
    const DBITEM_WxChat* linked = FindText(friend1, "Hi Alpha");
    ASSERT_NE(linked, nullptr);
    EXPECT_NE(linked->m_fullText, nullptr);
    // The session file's last message is the newest live one: nothing is added.
    EXPECT_EQ(std::count_if(friend1->m_conversation->m_children.begin(),
                            friend1->m_conversation->m_children.end(),
                            [](const BaseItem* m) {
                              return static_cast<const DBITEM_WxChat*>(m)->m_shown == "last live";
                            }),
              1);

    const DBITEM_WxChat* morning = FindText(room, "morning all");
    ASSERT_NE(morning, nullptr);
    // The room's senders come from the prefixes: friend1 and member nine.
    EXPECT_EQ(SenderOf(morning), friend1);
    EXPECT_EQ(SenderOf(FindText(room, "deleted in the room")), nine);
    // "bye" and "again" share one sender, and "my own words" is attributed to the account itself.
    EXPECT_EQ(SenderOf(FindText(room, "bye")), SenderOf(FindText(room, "again")));
    EXPECT_EQ(SenderOf(FindText(room, "my own words")), &a);

    // Media: HD picture with the normal copy cached, voice, video thumbnail, MP3 file.
    const auto& children = friend1->m_conversation->m_children;
    // Finds the live chat-table message with the given local id, skipping carved or full-text
    // entries under the same number.
    auto byId = [&](int id) {
      for (BaseItem* item : children) {
        auto* message = static_cast<const DBITEM_WxChat*>(item);
        if (message->m_mesLocalId == id && message->m_source == WxMessageSource::kChatTable)
          return message;
      }
      return static_cast<const DBITEM_WxChat*>(nullptr);
    };
    ASSERT_TRUE(byId(4) && byId(5) && byId(6) && byId(7) && byId(8));
    EXPECT_EQ(byId(4)->m_mediaKind, kWxMediaPictureHd);
    EXPECT_EQ(byId(4)->m_mediaState, 2);
    // m_mediaPath holds the HD copy, while m_text now names the cached normal copy, which is why
    // its file is read.
    EXPECT_EQ(ReadFileBytes(byId(4)->m_mediaPath), "hd picture bytes");
    EXPECT_EQ(ReadFileBytes(byId(4)->m_text), "picture bytes");
    EXPECT_EQ(byId(5)->m_mediaKind, kWxMediaVoice);
    EXPECT_EQ(byId(5)->m_mediaState, 2);
    // The queue is drained first; exactly one voice note, message 5's file, was converted and a
    // WAV is recorded for it.
    voices.WaitForDrain();
    EXPECT_EQ(converted, std::vector<std::string>{byId(5)->m_mediaPath});
    EXPECT_FALSE(voices.ConvertedWav(byId(5)->m_mediaPath).empty());
    EXPECT_EQ(byId(6)->m_mediaKind, kWxMediaPicture);
    EXPECT_EQ(byId(7)->m_mediaKind, kWxMediaVoice);
    EXPECT_EQ(ReadFileBytes(byId(7)->m_mediaPath), "mp3 bytes");
    if (!plain) {
      // Only in the manifest layout must the MP3 path end in ".MP3".
      EXPECT_TRUE(byId(7)->m_mediaPath.ends_with(".MP3"));
    }

    // Oldest first.
    EXPECT_TRUE(
        std::is_sorted(children.begin(), children.end(),
                       [](const BaseItem* x, const BaseItem* y) { return x->m_time < y->m_time; }));
  }
}

// Loads through the "wechat" category entry, whose load fills holder.m_data with conversations.
// Each child's fields are then read through the entry's columns with its conversation as the
// group.
TEST(WxCategories, ConversationsListedWithTheirMessageColumns) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  TempDir dir;
  // The loader copies media into the program's cache and converts voice notes there.
  setenv("TARSEN_HOME", (dir.path() / "home").c_str(), 1);
  const auto backup = BuildWeChatMessagesBackup(dir.path() / "backup");
  CFileListDB index;
  // The backup is built in its default layout but opened as a plain folder.
  ASSERT_TRUE(index.Open(backup.string(), CFileListDB::kModePlainFolder));
  CCategoryHolder holder;
  holder.m_index = &index;
  holder.m_code = 2;
  const CategoryEntry* entry = FindCategoryByName("wechat");
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->load);
  ASSERT_EQ(entry->load(holder), 1);
  ASSERT_TRUE(holder.m_data);
  bool sawDeleted = false;
  for (BaseItem* item : holder.m_data->Results()) {
    const auto* conversation = dynamic_cast<const DBITEM_WxConversation*>(item);
    ASSERT_NE(conversation, nullptr);
    EXPECT_FALSE(conversation->m_children.empty());
    for (BaseItem* child : conversation->m_children) {
      ColumnContext context;
      context.group = conversation;
      const RecordFields fields = FieldsOf(entry->columns(), *child, context);
      // Returns the named column's text, or an empty string when the column is absent.
      auto value = [&](const std::string& name) {
        for (const auto& [key, text] : fields)
          if (key == name) return text;
        return std::string();
      };
      if (child->m_deleted) {
        sawDeleted = true;
        // Every deleted record must say where it was found.
        EXPECT_FALSE(value("found_in").empty());
      }
      // The call that renders as the 75-second duration must carry wxid_friend1 as its sender's
      // user name.
      if (value("text") == "通话时长：75 秒") {
        EXPECT_EQ(value("sender_user_name"), "wxid_friend1");
      }
    }
  }
  EXPECT_TRUE(sawDeleted);
  // Voice conversions into the cache under the temp home finish before the directory is removed at
  // the end of scope.
  ProgramVoiceQueue().WaitForDrain();
  unsetenv("TARSEN_HOME");
}

}  // namespace
}  // namespace tarsen
