// Notes from notes.sqlite (HomeDomain, Library/Notes/notes.sqlite) and NoteStore.sqlite
// (AppDomainGroup-group.com.apple.notes, NoteStore.sqlite). Column facts come from the shared
// schemas of iOS 9.3.5 (98 object columns), 10.3.3 (119), 11.2 (134) and the real iOS 17.3 store
// (201): the creation date moved from ZCREATIONDATE1 to ZCREATIONDATE3, so notes are told from the
// other objects by their entity (Z_PRIMARYKEY "ICNote"), not by a creation date.
#include "sources/notes/NoteDB.h"

#include <algorithm>

#include "backup/FileListDB.h"
#include "backup/Plist.h"
#include "carver/SchemaCarver.h"
#include "carver/SqliteCarver.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "report/RecordColumns.h"
#include "sources/common/SourceKit.h"
#include "sources/notes/NoteBody.h"

namespace tarsen {

namespace {

const char* const kNotesSqliteTable = "ZNOTEBODY";
const char* const kObjectTable = "ZICCLOUDSYNCINGOBJECT";
const char* const kNoteDataTable = "ZICNOTEDATA";
constexpr const char* kNotesDomain = "AppDomainGroup-group.com.apple.notes";
constexpr const char* kNoteEntityName = "ICNote";
// Where a live note the app keeps as deleted lies, for the "found at" of exports and views.
constexpr const char* kRecentlyDeletedPlace = "Recently Deleted folder";
// ZFOLDERTYPE of the "Recently Deleted" folder (0 for the user's folders).
constexpr int kTrashFolderType = 1;
// The note's account sits in one of these, by generation (ZACCOUNT7 on iOS 17.3).
constexpr const char* kAccountColumns[] = {"ZACCOUNT",  "ZACCOUNT1", "ZACCOUNT2",
                                           "ZACCOUNT3", "ZACCOUNT4", "ZACCOUNT5",
                                           "ZACCOUNT6", "ZACCOUNT7", "ZACCOUNT8"};
// Account rows that lock notes carry these (iOS 9 onwards); the verifier checks a password.
const char* const kAccountsSql =
    "SELECT Z_PK, ZCRYPTOSALT, ZCRYPTOITERATIONCOUNT, ZCRYPTOVERIFIER, ZPASSWORDHINT "
    "FROM ZICCLOUDSYNCINGOBJECT WHERE ZCRYPTOVERIFIER IS NOT NULL;";

// Object tables with rules of their own; other widths take the loosest NoteStore profile.
constexpr int kObjectColumns106 = 106;
constexpr int kObjectColumns119 = 119;
constexpr int kObjectColumns201 = 201;  // iOS 17
constexpr int kNoteDataColumns = 7;

// The body keeps its title line; its first characters find where the title starts.
constexpr size_t kTitleProbeChars = 10;
constexpr size_t kKeyBodyChars = 256;

std::string HexOf(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::vector<uint8_t> BlobOf(CppSQLite3Query& query, const char* name) {
  const int index = query.FieldIndex(name);
  if (index < 0) return {};
  int length = 0;
  const unsigned char* blob = query.FieldBlob(index, length);
  if (!blob || length <= 0) return {};
  return std::vector<uint8_t>(blob, blob + length);
}

int32_t FieldInt(CppSQLite3Query& query, const char* name) {
  return static_cast<int32_t>(TextToInt64(ColumnText(query, name)));
}

std::string FieldText(CppSQLite3Query& query, const char* name) {
  return Utf8ToWide(ColumnText(query, name));
}

// The first of the creation-date columns the store has: ZCREATIONDATE3 on iOS 17, ZCREATIONDATE1
// on iOS 10 and 11, ZCREATIONDATE on iOS 9.
double CreationOf(CppSQLite3Query& query) {
  for (const char* name : {"ZCREATIONDATE3", "ZCREATIONDATE1", "ZCREATIONDATE"}) {
    const char* text = ColumnText(query, name);
    if (text && *text) return TextToReal(text);
  }
  return 0.0;
}

std::string NoteKey(const DBITEM_Note& note) {
  return FormatText("%d%s", note.m_owner, FirstCodePoints(note.m_body, kKeyBodyChars).c_str());
}

// A carved row is a deleted note, except that a row in an allocated cell of a database whose live
// read failed may be a live note the read never reached: nothing says it was deleted.
void MarkCarved(DBITEM_Note& note, const CarvedRow& row, bool liveComplete) {
  if (!liveComplete && row.m_source == CarveSource::kCell && row.m_walFrame == 0) {
    note.m_deleted = 0;
    note.m_state = RecordState::kDamagedDatabase;
  } else {
    note.m_deleted = 1;
  }
}

// The record's time; empty when the store gave none (a carved row whose date was overwritten),
// never the epoch.
RecordColumn KnownTimeColumn(const char* name) {
  return {name, ColumnType::kTime, [](const BaseItem& r, const ColumnContext&) -> CellValue {
            return r.m_time > 0 ? CellValue(r.m_time) : CellValue();
          }};
}

}  // namespace

CNoteDB::CNoteDB(CFileListDB* manifest, std::vector<DBITEM_Note*>& notes, NoteStoreKind kind)
    : m_manifest(manifest), m_kind(kind), m_notes(notes) {}

CNoteDB::~CNoteDB() = default;

int CNoteDB::ObjectProfileFor(int columns) {
  if (columns == kObjectColumns106) return kCarveProfileNoteStore106;
  if (columns == kObjectColumns119) return kCarveProfileNoteStore119;
  if (columns == kObjectColumns201) return kCarveProfileNoteStore201;
  return kCarveProfileNoteStoreOther;
}

std::string CNoteDB::GetTableName(int index) {
  if (m_mode != 0) return std::string();
  if (m_kind == NoteStoreKind::kNotesSqlite) {
    return index == 0 ? kNotesSqliteTable : std::string();
  }
  if (index == kTableObjects) return kObjectTable;
  if (index == kTableNoteData) return kNoteDataTable;
  return std::string();
}

void CNoteDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (m_kind == NoteStoreKind::kNotesSqlite && kind == 0) {
    auto* note = m_arena.Make<DBITEM_Note>();
    note->m_pk = FieldInt(query, "Z_PK");
    note->m_ent = FieldInt(query, "Z_ENT");
    note->m_opt = FieldInt(query, "Z_OPT");
    note->m_owner = FieldInt(query, "ZOWNER");
    note->m_body = RemoveNoBreakSpaces(FieldText(query, "ZCONTENT"));
    note->m_reference = FieldText(query, "ZEXTERNALCONTENTREF");
    out = note;
  } else if (m_kind == NoteStoreKind::kNoteStore && kind == kTableObjects) {
    const int32_t ent = FieldInt(query, "Z_ENT");
    const bool isNote =
        m_noteEntity >= 0 ? ent == m_noteEntity : ColumnText(query, "ZNOTEDATA") != nullptr;
    if (isNote) {
      auto* note = m_arena.Make<DBITEM_Note>();
      note->m_pk = FieldInt(query, "Z_PK");
      note->m_ent = ent;
      note->m_opt = FieldInt(query, "Z_OPT");
      // Notes in "Recently Deleted" carry both marks on the real iOS 17.3 store; either one means
      // the user deleted the note (stores before iOS 11 link no folder to a note).
      const bool marked = FieldInt(query, "ZMARKEDFORDELETION") != 0;
      const bool inTrash = m_trashFolders.count(FieldInt(query, "ZFOLDER")) != 0;
      note->m_deleted = marked || inTrash ? 1 : 0;
      if (note->m_deleted) note->m_origin.m_place = kRecentlyDeletedPlace;
      note->m_noteData = FieldInt(query, "ZNOTEDATA");
      note->m_title = FieldText(query, "ZTITLE1");
      note->m_snippet = FieldText(query, "ZSNIPPET");
      note->m_identifier = FieldText(query, "ZIDENTIFIER");
      note->m_rawCreation = CreationOf(query);
      note->m_rawModified = TextToReal(ColumnText(query, "ZMODIFICATIONDATE1"));
      note->m_time = note->m_rawModified > 0 ? AppleSecondsToUnix(note->m_rawModified) : 0.0;
      if (FieldInt(query, "ZISPASSWORDPROTECTED")) {
        note->m_lock = NoteLockState::kLocked;
        note->m_crypto.salt = BlobOf(query, "ZCRYPTOSALT");
        note->m_crypto.iterations = TextToInt64(ColumnText(query, "ZCRYPTOITERATIONCOUNT"));
        note->m_crypto.wrappedKey = BlobOf(query, "ZCRYPTOWRAPPEDKEY");
        // iOS 9 keeps the body's vector and tag on the object; later stores on the note data.
        note->m_crypto.iv = BlobOf(query, "ZCRYPTOINITIALIZATIONVECTOR");
        note->m_crypto.tag = BlobOf(query, "ZCRYPTOTAG");
        note->m_passwordHint = FieldText(query, "ZPASSWORDHINT");
        FindAccount(*note, query);
      }
      out = note;
    }
  } else if (m_kind == NoteStoreKind::kNoteStore && kind == kTableNoteData) {
    const int32_t pk = FieldInt(query, "Z_PK");
    auto known = m_byNoteData.find(pk);
    if (known != m_byNoteData.end()) {
      FillNoteData(*known->second, query);
    } else {
      // A body whose object row is gone is still the user's text.
      auto* note = m_arena.Make<DBITEM_Note>();
      FillNoteData(*note, query);
      out = note;
    }
  }
  CDbSqlite::ParseRow(kind, out, query);
}

void CNoteDB::FillNoteData(DBITEM_Note& note, CppSQLite3Query& query) {
  note.m_pk = FieldInt(query, "Z_PK");
  note.m_ent = FieldInt(query, "Z_ENT");
  note.m_opt = FieldInt(query, "Z_OPT");
  note.m_owner = FieldInt(query, "ZNOTE");
  const std::vector<uint8_t> iv = BlobOf(query, "ZCRYPTOINITIALIZATIONVECTOR");
  const std::vector<uint8_t> tag = BlobOf(query, "ZCRYPTOTAG");
  if (!iv.empty()) note.m_reference = HexOf(iv.data(), iv.size());
  std::vector<uint8_t> data = BlobOf(query, "ZDATA");
  if (note.m_lock != NoteLockState::kNone) {
    if (!iv.empty()) note.m_crypto.iv = iv;
    if (!tag.empty()) note.m_crypto.tag = tag;
    TakeLockedData(note, std::move(data));
    OpenLocked(note);
    return;
  }
  SetBody(note, data.data(), data.size());
}

void CNoteDB::TakeLockedData(DBITEM_Note& note, std::vector<uint8_t> data) {
  if (!IsNoteCryptoArchive(data)) {
    note.m_crypto.data = std::move(data);
    return;
  }
  // Newer phones store a keyed archive; an archive of a scheme not known here, or a damaged one,
  // leaves the note without data so that no password can turn it into garbage.
  note.m_crypto.data.clear();
  try {
    const NoteCryptoArchive archive = ReadNoteCryptoArchive(data);
    if (note.m_passwordHint.empty()) note.m_passwordHint = archive.passphraseHint;
    if (!TakeNoteCryptoArchive(archive, note.m_crypto)) {
      NoteFailure(kNoteDataTable,
                  FormatText("note %d is locked in a way this version cannot open", note.m_pk));
    }
  } catch (const Plist::Error& e) {
    NoteFailure(kNoteDataTable,
                FormatText("the locked body of note %d is damaged: %s", note.m_pk, e.what()));
  }
}

void CNoteDB::LoadAccounts() {
  m_accounts.clear();
  if (!m_db || !CTableColumns(*m_db, kObjectTable).Has("ZCRYPTOVERIFIER")) return;
  try {
    CppSQLite3Query query = m_db->RunSelect(kAccountsSql);
    for (; !query.AtEnd(); query.NextRow()) {
      AccountCrypto account;
      account.salt = BlobOf(query, "ZCRYPTOSALT");
      account.iterations = TextToInt64(ColumnText(query, "ZCRYPTOITERATIONCOUNT"));
      account.verifier = BlobOf(query, "ZCRYPTOVERIFIER");
      account.hint = FieldText(query, "ZPASSWORDHINT");
      m_accounts[FieldInt(query, "Z_PK")] = std::move(account);
    }
  } catch (const CppSQLite3Exception& e) {
    // Without the accounts, notes locked with the account key say only that they are locked.
    NoteFailure(kObjectTable, e.errorMessage());
  }
}

void CNoteDB::LoadTrashFolders() {
  m_trashFolders.clear();
  if (!m_db || !CTableColumns(*m_db, kObjectTable).Has("ZFOLDERTYPE")) return;
  try {
    CppSQLite3Query query =
        m_db->RunSelect("SELECT Z_PK FROM ZICCLOUDSYNCINGOBJECT WHERE ZFOLDERTYPE = ?;",
                        {int64_t{kTrashFolderType}});
    for (; !query.AtEnd(); query.NextRow()) {
      m_trashFolders.insert(static_cast<int32_t>(TextToInt64(query.FieldText(0))));
    }
  } catch (const CppSQLite3Exception& e) {
    // Notes are then told deleted by their own mark alone.
    NoteFailure(kObjectTable, e.errorMessage());
  }
}

void CNoteDB::FindAccount(DBITEM_Note& note, CppSQLite3Query& query) const {
  const AccountCrypto* account = nullptr;
  for (const char* name : kAccountColumns) {
    const char* text = ColumnText(query, name);
    if (!text || !*text) continue;
    auto found = m_accounts.find(static_cast<int32_t>(TextToInt64(text)));
    if (found != m_accounts.end()) {
      account = &found->second;
      break;
    }
  }
  // A store with one locking account needs no link to tell which one it is.
  if (!account && m_accounts.size() == 1) account = &m_accounts.begin()->second;
  if (!account) return;
  note.m_crypto.accountSalt = account->salt;
  note.m_crypto.accountIterations = account->iterations;
  note.m_crypto.accountVerifier = account->verifier;
  // Phones keep the hint on the account that locks the notes, not on each note.
  if (note.m_passwordHint.empty()) note.m_passwordHint = account->hint;
}

void CNoteDB::SetBody(DBITEM_Note& note, const uint8_t* data, size_t size) {
  bool damaged = false;
  note.m_body = DecodeNoteBody(std::span<const uint8_t>(data, size), &damaged);
  note.m_bodyDamaged = damaged;
  if (damaged) {
    NoteFailure(kNoteDataTable,
                FormatText("the body of note %d is damaged; kept what could be read", note.m_pk));
  }
}

void CNoteDB::OpenLocked(DBITEM_Note& note) {
  note.m_body.clear();
  if (m_password.empty()) {
    note.m_lock = NoteLockState::kLocked;
    return;
  }
  std::vector<uint8_t> plain;
  switch (UnlockNoteData(note.m_crypto, m_password, plain)) {
    case NoteUnlockStatus::kOpened:
      note.m_lock = NoteLockState::kOpened;
      SetBody(note, plain.data(), plain.size());
      break;
    case NoteUnlockStatus::kWrongPassword:
      note.m_lock = NoteLockState::kWrongPassword;
      break;
    case NoteUnlockStatus::kKeyOnDevice:
      note.m_lock = NoteLockState::kKeyOnDevice;
      break;
    case NoteUnlockStatus::kUnsupported:
    case NoteUnlockStatus::kMissingFields:
      note.m_lock = NoteLockState::kUnsupported;
      break;
  }
}

void CNoteDB::FindNoteEntity() {
  m_noteEntity = -1;
  try {
    CppSQLite3Query query =
        m_db->RunSelect("SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = ?;", {kNoteEntityName});
    if (!query.AtEnd()) m_noteEntity = static_cast<int>(TextToInt64(query.FieldText(0)));
  } catch (const CppSQLite3Exception& e) {
    // Without the entity table, rows that point at a body are taken as notes.
    NoteFailure("Z_PRIMARYKEY", e.errorMessage());
  }
}

int CNoteDB::Open(const std::string& path, int mode) {
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != 0) return 1;
  if (m_kind == NoteStoreKind::kNotesSqlite) {
    ItemList live;
    LoadTable(0, live);
    for (BaseItem* item : live) {
      auto* note = static_cast<DBITEM_Note*>(item);
      m_notes.push_back(note);
      m_duplicates[NoteKey(*note)] = note;
    }
    m_liveCount = static_cast<int>(live.size());
    ThrowIfStopped(m_stop);
    CarveNoteBodies();
    AttachPending();
    return 1;
  }
  LoadNoteStore();
  return 1;
}

void CNoteDB::Place(DBITEM_Note* note) {
  // Notes the user deleted (and those in "Recently Deleted") lead the list, as carved ones do.
  if (note->m_deleted) {
    m_notes.insert(m_notes.begin(), note);
  } else {
    m_notes.push_back(note);
  }
}

void CNoteDB::LoadNoteStore() {
  if (EnsureOpen()) {
    FindNoteEntity();
    LoadAccounts();
    LoadTrashFolders();
  }
  ItemList objects;
  m_objectColumns = LoadTable(kTableObjects, objects);
  std::vector<DBITEM_Note*> ours;
  for (BaseItem* item : objects) {
    auto* note = static_cast<DBITEM_Note*>(item);
    if (note->m_noteData > 0) m_byNoteData[note->m_noteData] = note;
    ours.push_back(note);
  }
  // Attachments name their note by its object Z_PK, which the body row replaces below.
  LoadAttachments(ours);
  ItemList orphans;
  LoadTable(kTableNoteData, orphans);
  for (DBITEM_Note* note : ours) {
    // A locked note whose body row is missing is still listed as locked.
    if (note->m_lock != NoteLockState::kNone && note->m_crypto.data.empty()) OpenLocked(*note);
    Place(note);
  }
  for (BaseItem* item : orphans) Place(static_cast<DBITEM_Note*>(item));
  m_liveCount = static_cast<int>(ours.size() + orphans.size());
  ThrowIfStopped(m_stop);
  CarveNoteData();
  CarveObjects();
  for (DBITEM_Note* note : m_notes) {
    m_duplicates[NoteKey(*note)] = note;
    if (!note->m_identifier.empty()) m_duplicates["id:" + note->m_identifier] = note;
  }
  AttachPending();
  for (DBITEM_Note* note : m_notes) CleanUp(*note);
}

void CNoteDB::LoadAttachments(const std::vector<DBITEM_Note*>& notes) {
  if (!m_db) return;
  std::map<int32_t, DBITEM_Note*> byPk;
  for (DBITEM_Note* note : notes) byPk[note->m_pk] = note;
  // Attachment rows point at their note through ZNOTE and at the file's media row through ZMEDIA;
  // the file lies in a folder named after the media row's identifier. Every row is read before any
  // is matched, so an attachment stored before its note still finds it.
  const char* const kSql =
      "SELECT a.ZNOTE, a.ZIDENTIFIER, a.ZTYPEUTI, m.ZIDENTIFIER, m.ZFILENAME "
      "FROM ZICCLOUDSYNCINGOBJECT a LEFT JOIN ZICCLOUDSYNCINGOBJECT m ON m.Z_PK = a.ZMEDIA "
      "WHERE a.ZNOTE > 0 ORDER BY a.Z_PK;";
  try {
    CppSQLite3Query query = m_db->RunSelect(kSql);
    for (; !query.AtEnd(); query.NextRow()) {
      auto note = byPk.find(static_cast<int32_t>(TextToInt64(query.FieldText(0))));
      if (note == byPk.end()) continue;
      NoteAttachment attachment;
      const char* media = query.FieldText(3);
      attachment.identifier = Utf8ToWide(media && *media ? media : query.FieldText(1));
      attachment.typeUti = Utf8ToWide(query.FieldText(2));
      attachment.fileName = Utf8ToWide(query.FieldText(4));
      if (m_manifest && !attachment.identifier.empty()) {
        std::vector<std::string> paths;
        const std::string pattern = "%" + attachment.identifier + "%";
        if (m_manifest->FindBackupFiles(pattern, kNotesDomain, paths) && !paths.empty()) {
          attachment.localPath = paths.front();
        }
      }
      note->second->m_attachments.push_back(std::move(attachment));
    }
  } catch (const CppSQLite3Exception& e) {
    // Stores without the attachment columns list their notes without files.
    NoteFailure(kObjectTable, e.errorMessage());
  }
}

namespace {

// A carved note-data row: its keys and its body, decoded as far as it goes.
std::unique_ptr<DBITEM_Note> CarvedNoteData(const CCarvedCells& cells, int64_t pk) {
  auto note = std::make_unique<DBITEM_Note>();
  note->m_pk = static_cast<int32_t>(pk);
  note->m_ent = static_cast<int32_t>(cells.Int("Z_ENT"));
  note->m_opt = static_cast<int32_t>(cells.Int("Z_OPT"));
  note->m_owner = static_cast<int32_t>(cells.Int("ZNOTE"));
  const std::string_view data = cells.Bytes("ZDATA");
  bool damaged = false;
  note->m_body = DecodeNoteBody(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
      &damaged);
  note->m_bodyDamaged = damaged;
  return note;
}

}  // namespace

void CNoteDB::CarveNoteData() {
  if (!m_db) return;
  CTableColumns columns(*m_db, kNoteDataTable);
  // Every generation has the same seven columns: a schema that cannot be read any more still
  // leaves the bodies to carve.
  columns.SetFallback({{"Z_PK", 0},
                       {"Z_ENT", 1},
                       {"Z_OPT", 2},
                       {"ZNOTE", 3},
                       {"ZCRYPTOINITIALIZATIONVECTOR", 4},
                       {"ZCRYPTOTAG", 5},
                       {"ZDATA", 6}});
  if (!columns.Empty() && static_cast<int>(columns.Count()) != kNoteDataColumns) {
    CarveNoteDataBySchema(columns);
    return;
  }
  const bool liveComplete = !LoadFailed();
  CarveRequest request;
  request.m_profile = kCarveProfileNotes;
  request.m_expectedColumns = kNoteDataColumns;
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  CarveFileWithLog(m_dbPath, LogPath(), request, [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != kNoteDataColumns) return;
    const CCarvedCells cells(row, columns);
    std::unique_ptr<DBITEM_Note> note = CarvedNoteData(cells, cells.Int("Z_PK"));
    MarkCarved(*note, row, liveComplete);
    note->m_origin = cells.Origin();
    m_pending.push_back(std::move(note));
  });
}

void CNoteDB::CarveBySchema(const char* table, const CTableColumns& columns,
                            const std::function<void(const CarvedRow&)>& take) {
  const bool liveComplete = !LoadFailed();
  TableCarveRequest request;
  request.m_tables = {table};
  request.m_request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  std::string message;
  const int status = CarveTablesFile(
      m_dbPath, request,
      [&](const CarveTable&, const CarvedRow& row) {
        // Rows in allocated cells are the live ones, read already unless the live read failed.
        if ((liveComplete && row.m_source == CarveSource::kCell) ||
            row.m_cells.size() != columns.Count()) {
          return;
        }
        take(row);
      },
      message);
  if (status != kCarveOk) {
    NoteFailure(table, message.empty() ? FormatText("carving stopped (%d)", status) : message);
  }
}

void CNoteDB::CarveNoteDataBySchema(const CTableColumns& columns) {
  // iOS 9 keeps five columns (the vector and tag lie on the object): the fixed note-data profile
  // wants seven, so the table's own schema gives the rules.
  const bool liveComplete = !LoadFailed();
  CarveBySchema(kNoteDataTable, columns, [&](const CarvedRow& row) {
    const CCarvedCells cells(row, columns);
    std::unique_ptr<DBITEM_Note> note =
        CarvedNoteData(cells, row.m_rowIdKnown ? row.m_rowId : cells.Int("Z_PK"));
    MarkCarved(*note, row, liveComplete);
    note->m_origin = cells.Origin();
    m_pending.push_back(std::move(note));
  });
}

void CNoteDB::CarveNoteBodies() {
  if (!m_db) return;
  CTableColumns columns(*m_db, kNotesSqliteTable);
  // A database SQLite refuses may still hold the text of the table's statement.
  if (columns.Empty()) columns = CTableColumns::FromFile(m_dbPath, kNotesSqliteTable);
  if (columns.Empty()) return;
  const bool liveComplete = !LoadFailed();
  // No fixed profile fits ZNOTEBODY (its text sits where the note-data profile wants NULL): the
  // table's own schema gives the rules.
  CarveBySchema(kNotesSqliteTable, columns, [&](const CarvedRow& row) {
    const CCarvedCells cells(row, columns);
    auto note = std::make_unique<DBITEM_Note>();
    note->m_pk = static_cast<int32_t>(row.m_rowIdKnown ? row.m_rowId : cells.Int("Z_PK"));
    note->m_ent = static_cast<int32_t>(cells.Int("Z_ENT"));
    note->m_opt = static_cast<int32_t>(cells.Int("Z_OPT"));
    note->m_owner = static_cast<int32_t>(cells.Int("ZOWNER"));
    note->m_body = RemoveNoBreakSpaces(cells.Text("ZCONTENT"));
    note->m_reference = cells.Text("ZEXTERNALCONTENTREF");
    MarkCarved(*note, row, liveComplete);
    note->m_origin = cells.Origin();
    m_pending.push_back(std::move(note));
  });
}

void CNoteDB::CarveObjects() {
  if (!m_db || m_objectColumns <= 0) return;
  CTableColumns columns(*m_db, kObjectTable);
  if (static_cast<int>(columns.Count()) != m_objectColumns) return;
  const bool liveComplete = !LoadFailed();
  auto take = [&](const CarvedRow& row) {
    if (static_cast<int>(row.m_cells.size()) != m_objectColumns) return;
    const CCarvedCells cells(row, columns);
    const int32_t ent = static_cast<int32_t>(cells.Int("Z_ENT"));
    // Folders, accounts and attachments share the table; only note rows become notes.
    if (m_noteEntity >= 0 && ent != m_noteEntity) return;
    if (m_noteEntity < 0 && cells.IsNull("ZNOTEDATA")) return;
    auto note = std::make_unique<DBITEM_Note>();
    note->m_pk = static_cast<int32_t>(cells.Int("Z_PK"));
    note->m_ent = ent;
    note->m_opt = static_cast<int32_t>(cells.Int("Z_OPT"));
    note->m_noteData = static_cast<int32_t>(cells.Int("ZNOTEDATA"));
    note->m_title = cells.Text("ZTITLE1");
    note->m_snippet = cells.Text("ZSNIPPET");
    note->m_identifier = cells.Text("ZIDENTIFIER");
    note->m_rawModified = cells.Real("ZMODIFICATIONDATE1");
    note->m_time = note->m_rawModified > 0 ? AppleSecondsToUnix(note->m_rawModified) : 0.0;
    for (const char* name : {"ZCREATIONDATE3", "ZCREATIONDATE1", "ZCREATIONDATE"}) {
      if (columns.Has(name) && !cells.IsNull(name)) {
        note->m_rawCreation = cells.Real(name);
        break;
      }
    }
    if (cells.Int("ZISPASSWORDPROTECTED")) note->m_lock = NoteLockState::kLocked;
    note->m_deleted = 1;
    note->m_origin = cells.Origin();
    m_pending.push_back(std::move(note));
  };
  CarveRequest request;
  request.m_profile = m_objectProfile >= 0 ? m_objectProfile : ObjectProfileFor(m_objectColumns);
  request.m_expectedColumns = m_objectColumns;
  request.m_progress = [this](uint64_t, uint64_t) { ThrowIfStopped(m_stop); };
  CarveFileWithLog(m_dbPath, LogPath(), request, take);
  if (m_objectProfile >= 0 || request.m_profile != kCarveProfileNoteStoreOther) return;
  // A width without rules of its own (98 columns on iOS 9, 134 on iOS 11): the loose profile
  // misses rows the table's own schema still reads in the database file. Rows both passes find
  // are dropped as repeats by their identifier.
  TableCarveRequest bySchema;
  bySchema.m_tables = {kObjectTable};
  bySchema.m_request.m_progress = request.m_progress;
  std::string message;
  const int status = CarveTablesFile(
      m_dbPath, bySchema,
      [&](const CarveTable&, const CarvedRow& row) {
        if (liveComplete && row.m_source == CarveSource::kCell) return;
        take(row);
      },
      message);
  if (status != kCarveOk) {
    NoteFailure(kObjectTable,
                message.empty() ? FormatText("carving stopped (%d)", status) : message);
  }
}

void CNoteDB::AttachPending() {
  std::vector<DBITEM_Note*> kept;
  for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
    DBITEM_Note& note = **it;
    if (note.m_body.empty() && note.m_title.empty() && note.m_snippet.empty()) continue;
    const std::string key = NoteKey(note);
    const std::string idKey = note.m_identifier.empty() ? std::string() : "id:" + note.m_identifier;
    // An object row carries no body: it repeats a note when its identifier is known already.
    if (!idKey.empty() ? m_duplicates.count(idKey) != 0
                       : (!note.m_body.empty() && m_duplicates.count(key) != 0)) {
      continue;
    }
    DBITEM_Note* adopted = m_arena.Adopt(std::move(*it));
    kept.push_back(adopted);
    if (!adopted->m_body.empty()) m_duplicates[key] = adopted;
    if (!idKey.empty()) m_duplicates[idKey] = adopted;
  }
  m_pending.clear();
  m_recovered = static_cast<int>(kept.size());
  // Each kept note went to the front, so the list opens with the carved notes in carver order.
  m_notes.insert(m_notes.begin(), kept.rbegin(), kept.rend());
}

void CNoteDB::CleanUp(DBITEM_Note& note) const {
  if (note.m_lock != NoteLockState::kNone && note.m_lock != NoteLockState::kOpened) return;
  if (!note.m_title.empty()) {
    // Some bodies begin with a line the title does not show (an empty first line, a date):
    // the text from the title on is the note the user sees.
    const std::string probe = FirstCodePoints(note.m_title, kTitleProbeChars);
    const size_t at = note.m_body.find(probe);
    if (at != std::string::npos && at > 0) note.m_body.erase(0, at);
  }
  if (!note.m_snippet.empty() && note.m_body.find(note.m_snippet) == std::string::npos) {
    if (!note.m_body.empty()) note.m_body += "\r\n";
    note.m_body += note.m_snippet;
  }
}

const RecordKind& NoteRecordKind() {
  using C = const DBITEM_Note&;
  static const RecordKind kKind = {
      "ExportHeadNote",
      {
          {"title", ColumnType::kText,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const C note = static_cast<C>(r);
             return note.m_title.empty() ? FirstCodePoints(note.m_body, 16) : note.m_title;
           }},
          KnownTimeColumn("time"),
          {"body", ColumnType::kText,
           [](const BaseItem& r, const ColumnContext& c) -> CellValue {
             const C note = static_cast<C>(r);
             // The hint may bring the password back to the user's mind.
             auto withHint = [&](std::string text) {
               if (!note.m_passwordHint.empty())
                 text += " " + c.Lang("NotePasswordHint") + ": " + note.m_passwordHint;
               return text;
             };
             switch (note.m_lock) {
               case NoteLockState::kLocked:
                 return withHint(c.Lang("NoteLocked"));
               case NoteLockState::kWrongPassword:
                 return withHint(c.Lang("NoteWrongPassword"));
               case NoteLockState::kKeyOnDevice:
                 return c.Lang("NoteKeyOnDevice");
               case NoteLockState::kUnsupported:
                 return c.Lang("NoteLockUnsupported");
               default:
                 return note.m_body;
             }
           }},
          {"created", ColumnType::kTime,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const double raw = static_cast<C>(r).m_rawCreation;
             return raw > 0 ? CellValue(AppleSecondsToUnix(raw)) : CellValue();
           },
           kInJson | kInShow},
          {"attachments", ColumnType::kNumber,
           [](const BaseItem& r, const ColumnContext&) -> CellValue {
             const size_t count = static_cast<C>(r).m_attachments.size();
             return count ? CellValue(static_cast<int64_t>(count)) : CellValue();
           },
           kInJson | kInShow},
      }};
  return kKind;
}

}  // namespace tarsen
