// Notes on generated NoteStore.sqlite files of four generations, on notes.sqlite, on locked notes,
// and on the real iOS 17.3 store.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/Diagnostics.h"
#include "core/Provenance.h"
#include "sources/notes/NoteDB.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/NoteStoreFixture.h"

namespace tarsen {
namespace {

using fixtures::NoteStoreSchema;

struct LoadedNotes {
  std::vector<DBITEM_Note*> list;
  std::unique_ptr<CNoteDB> db;
};

void LoadStore(LoadedNotes& out, const std::filesystem::path& path, NoteStoreKind kind,
               const std::string& password = std::string()) {
  out.db = std::make_unique<CNoteDB>(nullptr, out.list, kind);
  out.db->SetPassword(password);
  ASSERT_EQ(out.db->Open(path.string(), 0), 1);
}

const DBITEM_Note* ByTitle(const std::vector<DBITEM_Note*>& notes, const std::string& title,
                           bool deleted) {
  for (const DBITEM_Note* n : notes) {
    if (n->m_title == title && (n->m_deleted != 0) == deleted) return n;
  }
  return nullptr;
}

TEST(NoteDB, ReadsLiveNotesOfEveryGenerationByName) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  struct Generation {
    const char* what;
    NoteStoreSchema schema;
    int columns;
  };
  const Generation kGenerations[] = {{"iOS 9.3.5", NoteStoreSchema::kIos9, 98},
                                     {"iOS 10.3.3", NoteStoreSchema::kIos10, 119},
                                     {"iOS 11.2", NoteStoreSchema::kIos11, 134},
                                     {"iOS 17.3", NoteStoreSchema::kIos17, 201}};
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.what);
    fixtures::TempDir dir;
    const fixtures::NoteStoreFixture store = fixtures::BuildNoteStoreDb(dir.path(), g.schema);
    LoadedNotes loaded;
    LoadStore(loaded, store.path, NoteStoreKind::kNoteStore);
    EXPECT_EQ(loaded.db->ObjectColumnCount(), g.columns);
    for (const fixtures::NoteFixtureNote& n : store.notes) {
      if (n.deleted) continue;
      SCOPED_TRACE(n.title);
      const DBITEM_Note* note = ByTitle(loaded.list, n.title, n.trashed);
      ASSERT_NE(note, nullptr);
      EXPECT_EQ(note->m_identifier, n.identifier);
      EXPECT_DOUBLE_EQ(note->m_rawModified, n.modified);
      EXPECT_DOUBLE_EQ(note->m_time, n.modified + 978307200.0);
      EXPECT_EQ(FormatCarveOrigin(note->m_origin), n.trashed ? "Recently Deleted folder" : "");
      if (n.locked) {
        EXPECT_EQ(note->m_lock, NoteLockState::kLocked);
        EXPECT_TRUE(note->m_body.empty());
      } else {
        EXPECT_EQ(note->m_body, n.body);
      }
    }
    // "Recently Deleted" leads the list with the deleted mark.
    EXPECT_EQ(loaded.list.front()->m_deleted, 1);
    // The attachment stored before its note is still listed with it.
    const DBITEM_Note* first = ByTitle(loaded.list, store.notes[0].title, false);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->m_attachments.size(), 1u);
    EXPECT_EQ(first->m_attachments[0].identifier, store.attachmentMedia);
    EXPECT_EQ(first->m_attachments[0].fileName, "IMG_0001.jpeg");
  }
}

TEST(NoteDB, RecoversDeletedNotesWithoutRepeatingLiveOnes) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  struct Generation {
    const char* what;
    NoteStoreSchema schema;
    int bodies;  // deleted notes (of 10) whose body comes back, as measured
    int titles;  // ... whose title comes back from the object table
  };
  const Generation kGenerations[] = {{"iOS 9.3.5", NoteStoreSchema::kIos9, 10, 10},
                                     {"iOS 10.3.3", NoteStoreSchema::kIos10, 9, 7},
                                     {"iOS 11.2", NoteStoreSchema::kIos11, 9, 8},
                                     {"iOS 17.3", NoteStoreSchema::kIos17, 9, 10}};
  for (const Generation& g : kGenerations) {
    SCOPED_TRACE(g.what);
    fixtures::TempDir dir;
    const fixtures::NoteStoreFixture store = fixtures::BuildNoteStoreDb(dir.path(), g.schema);
    LoadedNotes loaded;
    LoadStore(loaded, store.path, NoteStoreKind::kNoteStore);
    std::map<std::string, int> bodies;
    for (const DBITEM_Note* n : loaded.list) {
      if (!n->m_body.empty()) ++bodies[n->m_body];
    }
    int bodiesBack = 0, titlesBack = 0;
    for (const fixtures::NoteFixtureNote& n : store.notes) {
      SCOPED_TRACE(n.title);
      if (n.locked) continue;
      // Each text at most once: carved copies of live rows are dropped.
      EXPECT_EQ(bodies[n.body], n.deleted ? bodies[n.body] > 0 : 1);
      if (!n.deleted) continue;
      for (const DBITEM_Note* c : loaded.list) {
        if (!c->m_deleted || c->m_body != n.body) continue;
        ++bodiesBack;
        EXPECT_EQ(c->m_owner, n.pk);
      }
      if (const DBITEM_Note* object = ByTitle(loaded.list, n.title, true)) {
        ++titlesBack;
        EXPECT_EQ(object->m_identifier, n.identifier);
        EXPECT_DOUBLE_EQ(object->m_rawModified, n.modified);
      }
    }
    EXPECT_GE(bodiesBack, g.bodies);
    EXPECT_GE(titlesBack, g.titles);
  }
}

TEST(NoteDB, OpensLockedNotesOnlyWithTheRightPassword) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  struct Case {
    const char* what;
    NoteStoreSchema schema;
    std::string password;
    NoteLockState state;
  };
  const Case kCases[] = {
      {"right password, iOS 17 layout", NoteStoreSchema::kIos17, "correct horse",
       NoteLockState::kOpened},
      {"right password, iOS 9 keeps vector and tag on the object", NoteStoreSchema::kIos9,
       "correct horse", NoteLockState::kOpened},
      {"wrong password", NoteStoreSchema::kIos11, "battery staple", NoteLockState::kWrongPassword},
      {"no password", NoteStoreSchema::kIos11, "", NoteLockState::kLocked},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    fixtures::TempDir dir;
    const fixtures::NoteStoreFixture store = fixtures::BuildNoteStoreDb(dir.path(), c.schema);
    LoadedNotes loaded;
    LoadStore(loaded, store.path, NoteStoreKind::kNoteStore, c.password);
    const fixtures::NoteFixtureNote* locked = nullptr;
    for (const auto& n : store.notes) {
      if (n.locked) locked = &n;
    }
    ASSERT_NE(locked, nullptr);
    const DBITEM_Note* note = ByTitle(loaded.list, locked->title, false);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->m_lock, c.state);
    EXPECT_EQ(note->m_body, c.state == NoteLockState::kOpened ? locked->body : "");
    EXPECT_EQ(note->m_passwordHint, "horse");
  }
}

TEST(NoteDB, SaysPerNoteWhatAPasswordDoesForEachLockFormat) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  const fixtures::NoteStoreFixture store =
      fixtures::BuildNoteStoreDb(dir.path(), NoteStoreSchema::kIos17, false, true);
  using Lock = fixtures::NoteFixtureLock;
  struct Case {
    const char* what;
    std::string password;
    Lock lock;
    NoteLockState state;
  };
  const Case kCases[] = {
      {"older format, right password", "correct horse", Lock::kColumns, NoteLockState::kOpened},
      {"passphrase archive, right password", "correct horse", Lock::kPassphraseArchive,
       NoteLockState::kOpened},
      {"passphrase archive, wrong password", "battery staple", Lock::kPassphraseArchive,
       NoteLockState::kWrongPassword},
      {"account key, the verifier accepts the password", "correct horse", Lock::kAccountKey,
       NoteLockState::kKeyOnDevice},
      {"account key, the verifier refuses it", "battery staple", Lock::kAccountKey,
       NoteLockState::kWrongPassword},
      {"account key, no password", "", Lock::kAccountKey, NoteLockState::kLocked},
  };
  std::map<std::string, LoadedNotes> byPassword;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LoadedNotes& loaded = byPassword[c.password];
    if (!loaded.db) LoadStore(loaded, store.path, NoteStoreKind::kNoteStore, c.password);
    const fixtures::NoteFixtureNote* locked = nullptr;
    for (const auto& n : store.notes) {
      if (n.lock == c.lock) locked = &n;
    }
    ASSERT_NE(locked, nullptr);
    const DBITEM_Note* note = ByTitle(loaded.list, locked->title, false);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->m_lock, c.state);
    // Never garbage: the text only when the note opened.
    EXPECT_EQ(note->m_body, c.state == NoteLockState::kOpened ? locked->body : "");
    // Its own hint, the archive's, or else the locking account's.
    EXPECT_EQ(note->m_passwordHint, "horse");
  }
}

TEST(NoteDB, ReadsTheOldNotesStore) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  const auto path = fixtures::BuildOldNotesDb(dir.path(), 3);
  LoadedNotes loaded;
  LoadStore(loaded, path, NoteStoreKind::kNotesSqlite);
  ASSERT_EQ(loaded.list.size(), 3u);
  EXPECT_EQ(loaded.list[1]->m_body, "Old note 2<div>plain text</div>");
  EXPECT_EQ(loaded.list[1]->m_owner, 2);
  EXPECT_EQ(loaded.db->RecoveredCount(), 0);
}

TEST(NoteDB, RecoversDeletedNotesOfTheOldStore) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  const auto path = fixtures::BuildOldNotesDb(dir.path(), 6, {2, 5});
  LoadedNotes loaded;
  LoadStore(loaded, path, NoteStoreKind::kNotesSqlite);
  EXPECT_EQ(loaded.db->LiveCount(), 4);
  EXPECT_EQ(loaded.db->RecoveredCount(), 2);
  ASSERT_EQ(loaded.list.size(), 6u);
  std::map<std::string, int> seen;
  for (const DBITEM_Note* note : loaded.list) ++seen[note->m_body];
  for (int i = 1; i <= 6; ++i) {
    const std::string body = "Old note " + std::to_string(i) + "<div>plain text</div>";
    SCOPED_TRACE(body);
    EXPECT_EQ(seen[body], 1);
  }
  // The deleted notes lead the list, found where the carver says.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(loaded.list[i]->m_deleted, 1);
    EXPECT_TRUE(loaded.list[i]->m_origin.m_carved);
    EXPECT_GT(loaded.list[i]->m_origin.m_page, 0u);
  }
  const std::set<int32_t> owners = {loaded.list[0]->m_owner, loaded.list[1]->m_owner};
  EXPECT_EQ(owners, (std::set<int32_t>{2, 5}));
}

TEST(NoteDB, ADamagedStoreLoadsWhatItHoldsAndSaysSo) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  const fixtures::NoteStoreFixture store =
      fixtures::BuildNoteStoreDb(dir.path(), NoteStoreSchema::kIos17, false);
  const std::string bytes = fixtures::ReadFileBytes(store.path);
  const std::filesystem::path cut = dir.path() / "cut.sqlite";
  // The last pages are lost: the live read stops early, the carver still reads what is there.
  fixtures::WriteFileBytes(cut, bytes.substr(0, bytes.size() * 3 / 4));
  std::vector<DBITEM_Note*> list;
  CDiagnostics diagnostics;
  CNoteDB db(nullptr, list, NoteStoreKind::kNoteStore);
  db.SetRunContext(&diagnostics, "notes");
  EXPECT_EQ(db.Open(cut.string(), 0), 1);
  EXPECT_FALSE(diagnostics.Empty());
  // The bodies in the pages that are left come back; those in allocated cells are not known to
  // be deleted.
  std::set<std::string> bodies;
  for (const DBITEM_Note* note : list) {
    if (note->m_body.empty()) continue;
    bodies.insert(note->m_body);
    if (note->m_state == RecordState::kDamagedDatabase) {
      EXPECT_EQ(note->m_deleted, 0);
    }
  }
  size_t known = 0;
  for (const fixtures::NoteFixtureNote& n : store.notes) known += bodies.count(n.body);
  // 27 of the 30 bodies, as measured.
  EXPECT_GE(known, 20u);
}

TEST(NoteDB, ADamagedOldStoreLoadsWhatItHolds) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir dir;
  const auto path = fixtures::BuildOldNotesDb(dir.path(), 120);
  const std::string bytes = fixtures::ReadFileBytes(path);
  const std::filesystem::path cut = dir.path() / "cut.sqlite";
  // The last page is lost: it holds the table's second leaf (the rows land behind the schema's
  // pages), so the live read fails while the first leaf and the page the table split from still
  // hold notes.
  fixtures::WriteFileBytes(cut, bytes.substr(0, bytes.size() - 4096));
  std::vector<DBITEM_Note*> list;
  CDiagnostics diagnostics;
  CNoteDB db(nullptr, list, NoteStoreKind::kNotesSqlite);
  db.SetRunContext(&diagnostics, "notes");
  EXPECT_EQ(db.Open(cut.string(), 0), 1);
  EXPECT_FALSE(diagnostics.Empty());
  std::set<std::string> bodies;
  for (const DBITEM_Note* note : list) bodies.insert(note->m_body);
  size_t known = 0;
  for (int i = 1; i <= 120; ++i) {
    known += bodies.count("Old note " + std::to_string(i) + "<div>plain text</div>");
  }
  // The notes of the pages that are left come back (89 of the 120, as measured), though SQLite
  // refuses the table as a whole.
  EXPECT_GE(known, 80u);
}

TEST(NoteDB, ReadsTheRealIos17Store) {
  const std::filesystem::path sample =
      fixtures::SharedFixture("real-samples/ileapp-ios17.3-notestore/NoteStore.sqlite");
  if (sample.empty() || !std::filesystem::exists(sample)) GTEST_SKIP() << "no shared samples";
  const std::string walBefore = fixtures::ReadFileBytes(sample.string() + "-wal");
  LoadedNotes loaded;
  LoadStore(loaded, sample, NoteStoreKind::kNoteStore);
  EXPECT_EQ(loaded.db->ObjectColumnCount(), 201);
  struct Expected {
    const char* title;
    const char* bodyStart;
    bool deleted;
    bool locked;
  };
  const Expected kExpected[] = {
      {"My iOS 17 Note", "My iOS 17 Note\nTest note 1", false, false},
      {"iOS 15 Note", "iOS 15 Note", false, false},
      {"My First Note", "My First Note", false, false},
      {"New Note", "", true, false},  // in "Recently Deleted", never typed into
      {"iOS 17 Locked Note", "", false, true},
      {"My Super Secret Note", "", false, true},
  };
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.title);
    const DBITEM_Note* note = ByTitle(loaded.list, e.title, e.deleted);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->m_body.rfind(e.bodyStart, 0), 0u) << note->m_body;
    EXPECT_EQ(note->m_lock, e.locked ? NoteLockState::kLocked : NoteLockState::kNone);
  }
  // Its locked notes are of the account-key format; the account's verifier checks a password.
  const DBITEM_Note* archived = ByTitle(loaded.list, "iOS 17 Locked Note", false);
  ASSERT_NE(archived, nullptr);
  EXPECT_EQ(archived->m_crypto.cipher, NoteCipher::kAccountKey);
  EXPECT_EQ(archived->m_crypto.wrappedKey.size(), 40u);
  EXPECT_EQ(archived->m_crypto.accountVerifier.size(), 24u);
  EXPECT_EQ(archived->m_crypto.accountIterations, 20000);
  // The note in "Recently Deleted" says where it was found.
  const DBITEM_Note* trashed = ByTitle(loaded.list, "New Note", true);
  ASSERT_NE(trashed, nullptr);
  EXPECT_EQ(FormatCarveOrigin(trashed->m_origin), "Recently Deleted folder");
  // A password the verifier refuses is said per note, never turned into garbage text.
  LoadedNotes withPassword;
  LoadStore(withPassword, sample, NoteStoreKind::kNoteStore, "password");
  const DBITEM_Note* locked = ByTitle(withPassword.list, "iOS 17 Locked Note", false);
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(locked->m_lock, NoteLockState::kWrongPassword);
  EXPECT_TRUE(locked->m_body.empty());
  EXPECT_EQ(fixtures::ReadFileBytes(sample.string() + "-wal"), walBefore);
}

}  // namespace
}  // namespace tarsen
