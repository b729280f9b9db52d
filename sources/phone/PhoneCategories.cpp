// Finds each phone database in the backup through the manifest index, loads it, and hands the
// category holder what the views list. Database locations: HomeDomain, relative paths ending in
// /AddressBook.sqlitedb, /sms.db and /CallHistory.storedata (older phones: /call_history.db).
#include "sources/phone/PhoneCategories.h"

#include <memory>
#include <string>
#include <vector>

#include "backup/BackupDatabase.h"
#include "backup/FileListDB.h"
#include "core/Events.h"
#include "sources/phone/AddressBookDB.h"
#include "sources/phone/CallHistoryDB.h"
#include "sources/phone/MessageDB.h"

namespace tarsen {

namespace {

constexpr const char* kHomeDomain = "HomeDomain";
constexpr const char* kContactsShareKey = "contacts";

template <typename Db>
struct PhoneData : ICategoryData {
  std::unique_ptr<Db> db;
  ItemList results;
  const ItemList& Results() const override { return results; }
};

// The first file of `name`; 0 when the lookup itself could not run.
int FindFirst(CCategoryHolder& holder, const std::string& name, std::string& path) {
  path.clear();
  if (!holder.m_index) return 0;
  std::vector<std::string> paths;
  const bool plain = holder.m_index->Mode() == CFileListDB::kModePlainFolder;
  int found = holder.m_index->FindBackupFiles(plain ? name : "/" + name, kHomeDomain, paths);
  if (!plain && !found) return 0;
  if (!paths.empty()) path = paths.front();
  return 1;
}

// Hands `db` the database's write-ahead log, which a backup stores as a file of its own: phones
// keep these databases in WAL mode, and rows written since the last checkpoint live only there.
// The log must belong to the database chosen (`path`): same domain, same relative path + "-wal".
// In a plain folder it lies beside the database, where the opening path finds it by itself.
void AttachLog(CCategoryHolder& holder, const std::string& name, const std::string& path,
               CDbSqlite& db) {
  if (!holder.m_index || holder.m_index->Mode() == CFileListDB::kModePlainFolder) return;
  ItemList records;
  holder.m_index->FindBackupFileRecords(0, kHomeDomain, "/" + name, records);
  for (BaseItem* item : records) {
    const auto* record = static_cast<const DBITEM_FileList*>(item);
    if (record->m_localPath != path) continue;
    BackupDatabaseFiles files =
        FindBackupDatabase(*holder.m_index, record->m_domain, record->m_relativePath);
    db.SetLogPath(files.wal);
    break;
  }
  DeleteItems(records);
}

// The phone sources give no finer progress than their stages: looking up, contacts, the category's
// own database (live rows and carving), done.
void ReportProgress(CCategoryHolder& holder, int percent) {
  if (holder.m_events) holder.m_events->Progress(percent);
}

// Loads the contacts once per run; null when the backup has none. 0 when the lookup failed.
int SharedContacts(CCategoryHolder& holder, const CAddressBookDB*& contacts) {
  contacts = nullptr;
  auto shared = holder.m_shared.find(kContactsShareKey);
  if (shared != holder.m_shared.end()) {
    contacts = static_cast<PhoneData<CAddressBookDB>*>(shared->second.get())->db.get();
    return 1;
  }
  std::string path;
  if (!FindFirst(holder, "AddressBook.sqlitedb", path)) return 0;
  if (path.empty()) return 1;
  auto data = std::make_unique<PhoneData<CAddressBookDB>>();
  data->db = std::make_unique<CAddressBookDB>(holder.m_index);
  AttachLog(holder, "AddressBook.sqlitedb", path, *data->db);
  ReportProgress(holder, 10);
  data->db->Open(path, 0);
  data->db->Close();
  ReportProgress(holder, 40);
  for (DBITEM_AdrBFriend* contact : data->db->Contacts()) data->results.push_back(contact);
  contacts = data->db.get();
  holder.m_shared[kContactsShareKey] = std::move(data);
  return 1;
}

}  // namespace

int LoadContactsCategory(CCategoryHolder& holder) {
  const CAddressBookDB* contacts = nullptr;
  if (!SharedContacts(holder, contacts)) return 0;
  auto data = std::make_unique<PhoneData<CAddressBookDB>>();
  if (contacts) {
    for (DBITEM_AdrBFriend* contact : contacts->Contacts()) data->results.push_back(contact);
  }
  holder.m_data = std::move(data);
  ReportProgress(holder, 100);
  return 1;
}

int LoadMessagesCategory(CCategoryHolder& holder) {
  const CAddressBookDB* contacts = nullptr;
  if (!SharedContacts(holder, contacts)) return 0;
  std::string path;
  if (!FindFirst(holder, "sms.db", path)) return 0;
  if (path.empty()) return 1;
  auto data = std::make_unique<PhoneData<CMessageDB>>();
  data->db = std::make_unique<CMessageDB>(holder.m_index, contacts);
  AttachLog(holder, "sms.db", path, *data->db);
  data->db->Open(path, 0);
  data->db->Close();
  ReportProgress(holder, 100);
  for (DBITEM_MsgFriend* conversation : data->db->Conversations()) {
    data->results.push_back(conversation);
  }
  holder.m_data = std::move(data);
  return 1;
}

int LoadCallHistoryCategory(CCategoryHolder& holder) {
  const CAddressBookDB* contacts = nullptr;
  if (!SharedContacts(holder, contacts)) return 0;
  std::string path;
  if (!FindFirst(holder, "CallHistory.storedata", path)) return 0;
  // Phones before iOS 8 kept their calls in call_history.db.
  if (path.empty() && !FindFirst(holder, "call_history.db", path)) return 0;
  if (path.empty()) return 1;
  auto data = std::make_unique<PhoneData<CCallHistoryDB>>();
  data->db = std::make_unique<CCallHistoryDB>(holder.m_index, contacts);
  AttachLog(holder, path.ends_with("call_history.db") ? "call_history.db" : "CallHistory.storedata",
            path, *data->db);
  data->db->Open(path, 0);
  data->db->Close();
  ReportProgress(holder, 100);
  for (DBITEM_CallHistory* call : data->db->Calls()) data->results.push_back(call);
  holder.m_data = std::move(data);
  return 1;
}

int ExportContactsCategory(CExportWriter& writer, CCategoryHolder&, const ItemList& selection) {
  std::vector<DBITEM_AdrBFriend*> contacts;
  for (BaseItem* item : selection) contacts.push_back(static_cast<DBITEM_AdrBFriend*>(item));
  return ExportContactsCsv(writer, contacts);
}

int ExportMessagesCategory(CExportWriter& writer, CCategoryHolder&, const ItemList& selection) {
  std::vector<DBITEM_MsgFriend*> conversations;
  for (BaseItem* item : selection) conversations.push_back(static_cast<DBITEM_MsgFriend*>(item));
  return ExportMessagesCsv(writer, conversations);
}

int ExportCallHistoryCategory(CExportWriter& writer, CCategoryHolder&, const ItemList& selection) {
  std::vector<DBITEM_CallHistory*> calls;
  for (BaseItem* item : selection) calls.push_back(static_cast<DBITEM_CallHistory*>(item));
  return ExportCallHistoryCsv(writer, calls);
}

}  // namespace tarsen
