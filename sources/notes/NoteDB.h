// Notes of both note stores: notes.sqlite (ZNOTEBODY, plain text, iOS 4 to 8) and NoteStore.sqlite
// (ZICCLOUDSYNCINGOBJECT objects with gzip'd bodies in ZICNOTEDATA, iOS 9 onwards). Live notes are
// read by column name; deleted ones are carved from both NoteStore tables and, in notes.sqlite,
// from ZNOTEBODY by the table's own schema. Both instances of a run fill one shared note list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/DbSqlite.h"
#include "sources/notes/NoteItems.h"

namespace tarsen {

class CFileListDB;
class CTableColumns;
struct CarvedRow;

// Which of the two stores an instance reads.
enum class NoteStoreKind { kNotesSqlite, kNoteStore };

class CNoteDB : public CDbSqlite {
 public:
  static constexpr int kTableObjects = 0;  // ZNOTEBODY in notes.sqlite
  static constexpr int kTableNoteData = 1;

  // `manifest` (may be null) finds attachment files; `notes` is the run's shared list. Neither is
  // owned.
  CNoteDB(CFileListDB* manifest, std::vector<DBITEM_Note*>& notes, NoteStoreKind kind);
  ~CNoteDB() override;

  // The password locked notes are opened with; empty leaves them locked. Call before Open.
  void SetPassword(std::string password) { m_password = std::move(password); }

  std::string GetTableName(int index) override;
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Mode 0 loads the store: live notes, and for NoteStore.sqlite carved ones. 1 or 0.
  int Open(const std::string& path, int mode) override;

  int ObjectColumnCount() const { return m_objectColumns; }
  int LiveCount() const { return m_liveCount; }
  int RecoveredCount() const { return m_recovered; }
  // The carver profile the object pass uses for a table of `columns` columns.
  static int ObjectProfileFor(int columns);
  // Carves the object table under `profile` instead (to measure what a profile adds); call
  // before Open.
  void SetObjectProfile(int profile) { m_objectProfile = profile; }

 private:
  // The password check of an account whose notes are locked with its key: salt, count, verifier.
  struct AccountCrypto {
    std::vector<uint8_t> salt;
    int64_t iterations = 0;
    std::vector<uint8_t> verifier;
    std::string hint;  // the hint set with the account's notes password
  };

  void LoadNoteStore();
  void FindNoteEntity();
  void LoadAccounts();
  void LoadTrashFolders();
  void FindAccount(DBITEM_Note& note, CppSQLite3Query& query) const;
  void TakeLockedData(DBITEM_Note& note, std::vector<uint8_t> data);
  void LoadAttachments(const std::vector<DBITEM_Note*>& notes);
  void FillNoteData(DBITEM_Note& note, CppSQLite3Query& query);
  void SetBody(DBITEM_Note& note, const uint8_t* data, size_t size);
  void OpenLocked(DBITEM_Note& note);
  void CarveNoteData();
  void CarveNoteDataBySchema(const CTableColumns& columns);
  void CarveNoteBodies();
  // Carves `table` by its own schema and hands `take` the rows of its width that the live read
  // did not give already; a failure is noted against the table.
  void CarveBySchema(const char* table, const CTableColumns& columns,
                     const std::function<void(const CarvedRow&)>& take);
  void CarveObjects();
  void AttachPending();
  void CleanUp(DBITEM_Note& note) const;
  void Place(DBITEM_Note* note);

  CFileListDB* m_manifest;
  NoteStoreKind m_kind;
  std::vector<DBITEM_Note*>& m_notes;
  std::string m_password;
  CRecordArena m_arena;
  std::map<int32_t, DBITEM_Note*> m_byNoteData;
  std::map<int32_t, AccountCrypto> m_accounts;  // by the account row's Z_PK
  std::set<int32_t> m_trashFolders;             // Z_PK of each "Recently Deleted" folder
  std::map<std::string, DBITEM_Note*> m_duplicates;
  std::vector<std::unique_ptr<DBITEM_Note>> m_pending;
  int m_noteEntity = -1;  // Z_ENT of ICNote; -1 when Z_PRIMARYKEY cannot tell
  int m_objectColumns = 0;
  int m_objectProfile = -1;  // -1: by the column count
  int m_liveCount = 0;
  int m_recovered = 0;
};

}  // namespace tarsen
