// Finds ChatStorage.sqlite in the backup and hands the category holder its chats. The store lies
// at the root of the app group folder (AppDomainGroup-group.net.whatsapp.WhatsApp.shared); builds
// from before app groups kept it in the app's Documents folder (AppDomain-net.whatsapp.WhatsApp).
#include "sources/whatsapp/WhatsAppCategories.h"

#include <memory>
#include <string>

#include "backup/BackupDatabase.h"
#include "backup/FileListDB.h"
#include "core/Events.h"
#include "core/FileListItem.h"
#include "sources/common/SourceKit.h"
#include "sources/whatsapp/WhatsAppDB.h"

namespace tarsen {

namespace {

constexpr const char* kGroupDomain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
constexpr const char* kAppDomain = "AppDomain-net.whatsapp.WhatsApp";
constexpr const char* kStoreName = "ChatStorage.sqlite";
constexpr const char* kShareKey = "whatsapp";

struct WhatsAppData : ICategoryData {
  std::unique_ptr<CWhatsAppDB> db;
  ItemList results;
  const ItemList& Results() const override { return results; }
};

void ReportProgress(CCategoryHolder& holder, int percent) {
  if (holder.m_events) holder.m_events->Progress(percent);
}

bool IsStorePath(const std::string& relativePath) {
  const std::string slashed = std::string("/") + kStoreName;
  return relativePath == kStoreName ||
         (relativePath.size() > slashed.size() &&
          relativePath.compare(relativePath.size() - slashed.size(), slashed.size(), slashed) == 0);
}

// The shared lookup wants a folder before the file name; this store may have none. Returns the
// same statuses as OpenAppDatabase.
AppDatabaseStatus OpenStore(CCategoryHolder& holder, CWhatsAppDB& db, const char* domain) {
  if (!holder.m_index) return AppDatabaseStatus::kLookupFailed;
  CFileListDB& index = *holder.m_index;
  std::string path, wal;
  if (index.Mode() == CFileListDB::kModePlainFolder) {
    std::vector<std::string> paths;
    index.FindBackupFiles(kStoreName, domain, paths);
    if (paths.empty()) return AppDatabaseStatus::kAbsent;
    path = paths.front();
  } else {
    ItemList records;
    if (!index.FindBackupFileRecords(0, domain, kStoreName, records)) {
      return AppDatabaseStatus::kLookupFailed;
    }
    for (BaseItem* item : records) {
      const auto* record = static_cast<const DBITEM_FileList*>(item);
      if (!IsStorePath(record->m_relativePath)) continue;
      path = record->m_localPath;
      wal = FindBackupDatabase(index, record->m_domain, record->m_relativePath).wal;
      break;
    }
    DeleteItems(records);
    if (path.empty()) return AppDatabaseStatus::kAbsent;
  }
  db.SetRunContext(&holder.m_diagnostics, "whatsapp", holder.m_stop);
  db.SetLang(holder.m_lang);
  db.SetLogPath(wal);
  const int opened = db.Open(path, 0);
  db.Close();
  return opened ? AppDatabaseStatus::kOpened : AppDatabaseStatus::kUnreadable;
}

}  // namespace

int LoadWhatsAppCategory(CCategoryHolder& holder) {
  auto data = std::make_unique<WhatsAppData>();
  data->db = std::make_unique<CWhatsAppDB>(holder.m_index);
  ReportProgress(holder, 10);
  AppDatabaseStatus status = OpenStore(holder, *data->db, kGroupDomain);
  if (status == AppDatabaseStatus::kAbsent) status = OpenStore(holder, *data->db, kAppDomain);
  if (status == AppDatabaseStatus::kLookupFailed) return 0;
  ReportProgress(holder, 100);
  for (DBITEM_WhatsAppFriend* conversation : data->db->Conversations()) {
    data->results.push_back(conversation);
  }
  // Kept under a name of its own as well, so that the files category of the same run finds it.
  if (status == AppDatabaseStatus::kOpened) {
    auto shared = std::make_unique<WhatsAppData>();
    shared->db = std::move(data->db);
    shared->results = data->results;
    data->db = nullptr;
    holder.m_shared[kShareKey] = std::move(shared);
  }
  holder.m_data = std::move(data);
  return 1;
}

const CWhatsAppDB* LoadedWhatsApp(const CCategoryHolder& holder) {
  auto shared = holder.m_shared.find(kShareKey);
  if (shared == holder.m_shared.end()) return nullptr;
  return static_cast<const WhatsAppData*>(shared->second.get())->db.get();
}

}  // namespace tarsen
