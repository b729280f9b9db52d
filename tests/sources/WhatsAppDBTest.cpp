// The WhatsApp source against fixtures made from the real iOS 15.3.1 schema and against the real
// store of that phone: chats by session, group senders, live and carved messages, the log, damage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "backup/FileListDB.h"
#include "pipeline/CategoryTable.h"
#include "report/ExportWriter.h"
#include "report/RecordColumns.h"
#include "sources/whatsapp/WhatsAppCategories.h"
#include "sources/whatsapp/WhatsAppDB.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/WhatsAppFixture.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

// Casts each child of a chat to a WhatsApp message, keeping their order.
std::vector<const DBITEM_WhatsApp*> MessagesOf(const DBITEM_WhatsAppFriend& chat) {
  std::vector<const DBITEM_WhatsApp*> out;
  for (const BaseItem* item : chat.m_children)
    out.push_back(static_cast<const DBITEM_WhatsApp*>(item));
  return out;
}

// Supplies only the labels the export and sender column need. "UnknownUser" is the name given to a
// group message that has no sender.
LangLookup Lang() {
  return fixtures::LangOf({{"ExportHeadWhatsApp", "Contact,Time,Sent/Received,Text"},
                           {"ExportColRecovered", "Deleted / found at"},
                           {"Send", "Sent"},
                           {"Receive", "Received"},
                           {"UnknownUser", "Unknown User"}});
}

// Renders the message through the WhatsApp record columns with these labels and no group, and
// returns the "sender" column, or "?" if there is none.
std::string SenderText(const DBITEM_WhatsApp& message) {
  const LangLookup lang = Lang();
  for (const auto& [name, value] : FieldsOf(WhatsAppRecordKind(), message, {nullptr, &lang})) {
    if (name == "sender") return value;
  }
  return "?";
}

// Runs once without the WAL and once with it kept. Every live message must be listed once under
// its own chat, and every recoverable deleted one must come back with its sender and time.
TEST(WhatsAppDB, LiveAndDeletedMessagesUnderTheirChats) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  struct Case {
    const char* what;
    bool withLog;
  };
  const Case kCases[] = {{"rollback journal", false}, {"write-ahead log kept", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir work;
    fixtures::WhatsAppFixtureOptions options;
    options.withLog = c.withLog;
    const fixtures::WhatsAppFixture fixture = fixtures::BuildWhatsAppDb(work.path(), options);
    const std::vector<fixtures::WhatsAppFixtureMessage> recoverable = fixture.RecoverableDeleted();
    ASSERT_GE(recoverable.size(), 3u) << "the fixture lost its deleted records";

    CWhatsAppDB db(nullptr);
    db.SetLang(Lang());
    // The log path is given before Open reads the store.
    db.SetLogPath(fixture.wal.string());
    ASSERT_EQ(db.Open(fixture.db.string(), 0), 1);
    EXPECT_FALSE(db.LoadFailed());
    EXPECT_EQ(db.ExpectedCellCount(), 34);

    // (chat, text, deleted) -> message
    std::map<std::tuple<std::string, std::string, int>, const DBITEM_WhatsApp*> found;
    std::map<std::string, const DBITEM_WhatsAppFriend*> chats;
    for (const DBITEM_WhatsAppFriend* chat : db.Conversations()) {
      chats[chat->m_jid] = chat;
      for (const DBITEM_WhatsApp* m : MessagesOf(*chat)) {
        EXPECT_EQ(m->m_chatJid, chat->m_jid);
        // A message is marked carved exactly when it is deleted.
        EXPECT_EQ(m->m_origin.m_carved, m->m_deleted != 0);
        EXPECT_TRUE(found.emplace(std::make_tuple(chat->m_jid, m->m_text, m->m_deleted), m).second)
            << "listed twice: " << m->m_text;
      }
    }
    size_t live = 0;
    for (const auto& expected : fixture.messages) {
      if (expected.deleted) continue;
      ++live;
      SCOPED_TRACE(expected.text);
      auto it = found.find({expected.chatJid, expected.text, 0});
      ASSERT_NE(it, found.end());
      const DBITEM_WhatsApp& m = *it->second;
      // Several messages share the empty text, so for them only presence is checked.
      if (expected.text.empty()) continue;  // notices and pictures share the empty text
      EXPECT_EQ(m.m_isFromMe, expected.isFromMe);
      EXPECT_EQ(m.m_senderJid, expected.senderJid);
      EXPECT_EQ(m.m_senderName, expected.senderName);
      // Apple times count seconds from 2001-01-01, so adding 978307200 turns them into Unix times.
      EXPECT_DOUBLE_EQ(m.m_time, expected.appleTime + 978307200.0);
    }
    EXPECT_EQ(db.LiveCount(), static_cast<int>(live));
    for (const auto& expected : recoverable) {
      SCOPED_TRACE(expected.text);
      auto it = found.find({expected.chatJid, expected.text, 1});
      ASSERT_NE(it, found.end()) << "deleted message not recovered";
      EXPECT_EQ(it->second->m_senderJid, expected.senderJid);
      EXPECT_EQ(it->second->m_senderName, expected.senderName);
      EXPECT_DOUBLE_EQ(it->second->m_time, expected.appleTime + 978307200.0);
    }

    // The group: named by its session, members named, the notice from nobody in particular.
    ASSERT_TRUE(chats.count(fixtures::kWhatsAppGroupJid));
    const DBITEM_WhatsAppFriend& group = *chats[fixtures::kWhatsAppGroupJid];
    EXPECT_EQ(group.m_name, fixtures::kWhatsAppGroupName);
    EXPECT_TRUE(group.m_group);
    // The group's notice is its one live message with empty text, and its sender renders as the
    // "UnknownUser" label.
    const auto notice = found.find({fixtures::kWhatsAppGroupJid, "", 0});
    ASSERT_NE(notice, found.end());
    EXPECT_EQ(SenderText(*notice->second), "Unknown User");
    const auto dave = found.find({fixtures::kWhatsAppGroupJid, "I bring the wine", 0});
    ASSERT_NE(dave, found.end());
    // A named group member renders as "name (JID)".
    EXPECT_EQ(SenderText(*dave->second), "Dave K (4915100000004@s.whatsapp.net)");
    // The picture message carries its file.
    const auto picture = found.find({fixtures::kWhatsAppAliceJid, "", 0});
    ASSERT_NE(picture, found.end());
    EXPECT_EQ(picture->second->m_mediaPath, "Media/4915100000001@s.whatsapp.net/a/b/picture.jpg");
    ASSERT_EQ(db.MediaItems().size(), 1u);
    EXPECT_EQ(db.MediaItems()[0]->m_chatJid, fixtures::kWhatsAppAliceJid);
    // The one media item belongs to Alice's chat and reports the picture's size.
    EXPECT_EQ(db.MediaItems()[0]->m_fileSize, 42073);

    // Bob's chat was deleted with its messages: it comes back under his JID, flagged, and chats
    // holding recovered messages lead the list.
    ASSERT_TRUE(chats.count(fixtures::kWhatsAppBobJid));
    EXPECT_EQ(chats[fixtures::kWhatsAppBobJid]->m_deleted, 1);
    EXPECT_EQ(chats[fixtures::kWhatsAppBobJid]->m_name, fixtures::kWhatsAppBobJid);
    // Once a live chat has been seen, no deleted chat may follow, so chats holding recovered
    // messages come first.
    bool seenLive = false;
    for (const DBITEM_WhatsAppFriend* chat : db.Conversations()) {
      if (!chat->m_deleted) seenLive = true;
      EXPECT_FALSE(seenLive && chat->m_deleted) << chat->m_jid << " behind a chat without";
    }
  }
}

// An edited message leaves its old record in free space: it comes back as an earlier version of
// the live message under the same stanza id, with where it lay. A status change that moves a
// record leaves a copy with the live text, which is not shown; deleted messages stay deleted.
TEST(WhatsAppDB, EarlierVersionsOfEditedMessages) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir work;
  const fixtures::WhatsAppFixture fixture = fixtures::BuildWhatsAppDb(work.path());
  std::vector<const fixtures::WhatsAppFixtureMessage*> texts;
  for (const auto& m : fixture.messages) {
    if (!m.deleted && !m.text.empty() && m.chatJid == fixtures::kWhatsAppAliceJid)
      texts.push_back(&m);
  }
  // This check is kept separate from the stricter one below.
  ASSERT_GE(texts.size(), 2u);
  // Neither the newest record of its page (freeing that one only widens the page's unused gap,
  // where the new record is then written over it) nor next to the other changed one (their freed
  // records would merge into one block that the longer new record then reuses).
  ASSERT_GE(texts.size(), 6u);
  // The third-last and sixth-last of Alice's texts are three apart, and neither is the newest,
  // which meets the constraints described above.
  const fixtures::WhatsAppFixtureMessage& edited = *texts[texts.size() - 3];
  const fixtures::WhatsAppFixtureMessage& delivered = *texts[texts.size() - 6];
  // With secure_delete off, freed cells keep their bytes. The status change rewrites the delivered
  // record with the same text, and the edit makes the edited record longer.
  fixtures::ExecSql(fixture.db,
                    "PRAGMA secure_delete=OFF;"
                    "UPDATE ZWAMESSAGE SET ZMESSAGESTATUS = 1234567 WHERE Z_PK = " +
                        std::to_string(delivered.pk) +
                        ";UPDATE ZWAMESSAGE SET ZTEXT = ZTEXT || ' (edited, and longer now)' "
                        "WHERE Z_PK = " +
                        std::to_string(edited.pk) + ";");
  CWhatsAppDB db(nullptr);
  db.SetLang(Lang());
  ASSERT_EQ(db.Open(fixture.db.string(), 0), 1);
  int earlierCount = 0, deletedCount = 0;
  for (const DBITEM_WhatsAppFriend* chat : db.Conversations()) {
    for (const DBITEM_WhatsApp* m : MessagesOf(*chat)) {
      if (!m->m_deleted) continue;
      SCOPED_TRACE(m->m_text);
      // No deleted entry may carry the delivered message's text.
      EXPECT_NE(m->m_text, delivered.text) << "a copy of a live message came back";
      if (m->m_state == RecordState::kEarlierVersion) {
        ++earlierCount;
        EXPECT_EQ(m->m_text, edited.text);
        EXPECT_EQ(m->m_chatJid, fixtures::kWhatsAppAliceJid);
        EXPECT_TRUE(m->m_origin.m_carved);
      } else {
        ++deletedCount;
      }
    }
  }
  // Only the pre-edit text comes back as an earlier version; the deleted count stays what the
  // fixture expects.
  EXPECT_EQ(earlierCount, 1);
  EXPECT_EQ(deletedCount, static_cast<int>(fixture.RecoverableDeleted().size()));
}

// The real store of Josh Hickman's public iOS 15.3.1 image: 32 messages in 5 chats, 4 of them
// groups. Counts per chat are sqlite3's (SELECT ZCHATSESSION, count(*) ... GROUP BY 1).
const fs::path RealStore() {
  // Returns an empty path when the shared samples are absent, which the callers skip on.
  return fixtures::SharedFixture("real-samples/ileapp-ios15.3.1-whatsapp");
}

// Counts live messages per chat name against the expected counts. In the largest chat, every
// incoming message must render the same single sender.
void ExpectRealChats(const std::vector<DBITEM_WhatsAppFriend*>& chats) {
  const std::map<std::string, size_t> kLive = {{"This Is DFIR Two", 22},
                                               {"Our Test Group", 3},
                                               {"Working Group", 3},
                                               {"Med Report Review", 2},
                                               {"Med Report 2", 2}};
  std::map<std::string, size_t> live;
  for (const DBITEM_WhatsAppFriend* chat : chats) {
    for (const DBITEM_WhatsApp* m : MessagesOf(*chat)) {
      if (m->m_deleted) continue;
      ++live[chat->m_name];
      if (chat->m_name == "This Is DFIR Two" && !m->m_isFromMe) {
        EXPECT_EQ(SenderText(*m), "DFIR Two (19198887386@s.whatsapp.net)");
      }
    }
  }
  EXPECT_EQ(live, kLive);
}

TEST(WhatsAppDB, RealIos15StoreLoadsEveryMessage) {
  const fs::path sample = RealStore();
  if (sample.empty()) GTEST_SKIP() << "shared real samples not present";
  fixtures::TempDir work;
  // The store and its WAL and shared-memory files are copied, and owner write is added to the
  // copies, so the test works on those and not on the sample.
  for (const char* name :
       {"ChatStorage.sqlite", "ChatStorage.sqlite-wal", "ChatStorage.sqlite-shm"}) {
    fs::copy_file(sample / name, work.path() / name);
    fs::permissions(work.path() / name, fs::perms::owner_write, fs::perm_options::add);
  }
  CWhatsAppDB db(nullptr);
  db.SetLang(Lang());
  ASSERT_EQ(db.Open((work.path() / "ChatStorage.sqlite").string(), 0), 1);
  EXPECT_FALSE(db.LoadFailed());
  // All 32 live messages of the store are loaded.
  EXPECT_EQ(db.LiveCount(), 32);
  ExpectRealChats(db.Conversations());
  EXPECT_EQ(db.MediaItems().size(), 2u);
}

TEST(WhatsAppDB, DamagedStoreLoadsWhatItCan) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  struct Case {
    const char* what;
    size_t offset;  // where the damage starts, from the end when `fromEnd`
    bool fromEnd;
    size_t length;  // bytes overwritten with 0x5A; 0 cuts the file at `offset`
  };
  const Case kCases[] = {
      {"file cut in half", 0, false, 0},
      {"last pages overwritten", 3 * 4096, true, 3 * 4096},
      {"schema page overwritten", 100, false, 3000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir work;
    const fixtures::WhatsAppFixture fixture = fixtures::BuildWhatsAppDb(work.path());
    std::string bytes = fixtures::ReadFileBytes(fixture.db);
    // A zero length halves the file. Otherwise bytes are overwritten from the offset: for "last
    // pages overwritten", 12288 bytes from 12288 before the end, right up to the end.
    if (c.length == 0) {
      bytes.resize(bytes.size() / 2);
    } else {
      const size_t at = c.fromEnd ? bytes.size() - c.offset : c.offset;
      bytes.replace(at, c.length, std::string(c.length, '\x5a'));
    }
    fixtures::WriteFileBytes(fixture.db, bytes);
    CWhatsAppDB db(nullptr);
    // Open's result is not checked; the test only needs some messages to remain.
    db.Open(fixture.db.string(), 0);
    size_t messages = 0;
    for (const DBITEM_WhatsAppFriend* chat : db.Conversations())
      messages += chat->m_children.size();
    EXPECT_GT(messages, 0u) << "nothing kept";
  }
}

TEST(WhatsAppDB, ExportLinesMatchGolden) {
  // The test runs in UTC so times render the same wherever the golden CSV is compared.
  setenv("TZ", "UTC", 1);
  tzset();
  DBITEM_WhatsAppFriend chat;
  chat.m_name = "Family, \"close\"";
  DBITEM_WhatsApp deleted, sent, received;
  deleted.m_deleted = 1;
  deleted.m_time = 1678307200.0;
  deleted.m_text = "gelöscht, \"quoted\" 😀";
  deleted.m_origin.m_carved = true;
  deleted.m_origin.m_page = 7;
  // This origin fills the "Deleted / found at" column of the deleted line.
  deleted.m_origin.m_offset = 28001;
  deleted.m_origin.m_site = CarveSite::kFreeblock;
  sent.m_isFromMe = 1;
  sent.m_time = 1678307260.5;
  sent.m_text = "Hello, world";
  received.m_time = 1678307320.0;
  received.m_text = "<b>ok</b>";
  CExportWriter writer(FindCategory(10)->Label(), nullptr, Lang());
  BeginRecords(writer, WhatsAppRecordKind(), 3);
  for (DBITEM_WhatsApp* m : {&deleted, &sent, &received}) WriteRecord(writer, *m, &chat);
  const fs::path golden = fs::path(TARSEN_SOURCES_GOLDEN_DIR) / "whatsapp.csv";
  // When TARSEN_UPDATE_GOLDEN is set, the golden file is rewritten first, so the comparison then
  // checks the new output.
  if (std::getenv("TARSEN_UPDATE_GOLDEN")) fixtures::WriteFileBytes(golden, writer.CsvText());
  EXPECT_EQ(writer.CsvText(), fixtures::ReadFileBytes(golden));
}

// Packs the real store with its log into a Manifest.db backup under the WhatsApp shared group
// domain and loads it through the category. SHA-1 digests of Manifest.db and the stored database
// file, taken before and after, show the load left the backup unchanged.
TEST(WhatsAppCategory, RealStoreInABackupWithItsLog) {
  const fs::path sample = RealStore();
  if (sample.empty()) GTEST_SKIP() << "shared real samples not present";
  fixtures::TempDir work;
  const fs::path backup = work.path() / "backup";
  std::vector<fixtures::BackupFile> files;
  for (const char* name :
       {"ChatStorage.sqlite", "ChatStorage.sqlite-wal", "ChatStorage.sqlite-shm"}) {
    fixtures::BackupFile file;
    file.domain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
    file.relativePath = name;
    file.source = sample / name;
    files.push_back(file);
  }
  fixtures::BuildManifestDbBackup(backup, files);
  // A stored file lies in a folder named by the first two characters of its file id.
  const std::string before =
      fixtures::Sha1Hex(fixtures::ReadFileBytes(backup / "Manifest.db")) +
      fixtures::Sha1Hex(fixtures::ReadFileBytes(
          backup / fixtures::BackupFileIdOf(files[0].domain, files[0].relativePath).substr(0, 2) /
          fixtures::BackupFileIdOf(files[0].domain, files[0].relativePath)));
  {
    CFileListDB index;
    ASSERT_EQ(index.Open(backup.string()), 1);
    CCategoryHolder holder;
    holder.m_index = &index;
    holder.m_code = 10;
    ASSERT_EQ(LoadWhatsAppCategory(holder), 1);
    ASSERT_TRUE(holder.m_data);
    std::vector<DBITEM_WhatsAppFriend*> chats;
    for (BaseItem* item : holder.m_data->Results()) {
      chats.push_back(static_cast<DBITEM_WhatsAppFriend*>(item));
    }
    EXPECT_EQ(chats.size(), 5u);
    ExpectRealChats(chats);
    ASSERT_NE(LoadedWhatsApp(holder), nullptr);
    EXPECT_EQ(LoadedWhatsApp(holder)->MediaItems().size(), 2u);
    // The data, shared entries and index are released inside this scope, so the files are closed
    // before they are hashed again.
    holder.m_data.reset();
    holder.m_shared.clear();
    index.Close();
  }
  const std::string after =
      fixtures::Sha1Hex(fixtures::ReadFileBytes(backup / "Manifest.db")) +
      fixtures::Sha1Hex(fixtures::ReadFileBytes(
          backup / fixtures::BackupFileIdOf(files[0].domain, files[0].relativePath).substr(0, 2) /
          fixtures::BackupFileIdOf(files[0].domain, files[0].relativePath)));
  EXPECT_EQ(before, after) << "the backup was changed";
}

}  // namespace
}  // namespace tarsen
