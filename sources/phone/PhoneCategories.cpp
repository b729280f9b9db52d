// Finds each phone database in the backup through the manifest index, loads it, and hands the
// category holder what the views list. Database locations: HomeDomain, relative paths ending in
// /AddressBook.sqlitedb, /sms.db and /CallHistory.storedata (older phones: /call_history.db).
#include "sources/phone/PhoneCategories.h"

#include <memory>
#include <string>

#include "core/Events.h"
#include "sources/common/SourceKit.h"
#include "sources/phone/AddressBookDB.h"
#include "sources/phone/CallHistoryDB.h"
#include "sources/phone/MessageDB.h"
#include "sources/phone/PhoneNumbers.h"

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
  auto data = std::make_unique<PhoneData<CAddressBookDB>>();
  data->db = std::make_unique<CAddressBookDB>(holder.m_index);
  // Calls and messages name their numbers through these contacts; numbers written without a
  // country code belong to the phone's own region.
  data->db->SetRegion(DeviceRegion(holder.m_index));
  ReportProgress(holder, 10);
  const AppDatabaseStatus status =
      OpenAppDatabase(holder, *data->db, "contacts", kHomeDomain, "AddressBook.sqlitedb");
  if (status == AppDatabaseStatus::kLookupFailed) return 0;
  if (status != AppDatabaseStatus::kOpened) return 1;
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
  auto data = std::make_unique<PhoneData<CMessageDB>>();
  data->db = std::make_unique<CMessageDB>(holder.m_index, contacts);
  const AppDatabaseStatus status =
      OpenAppDatabase(holder, *data->db, "messages", kHomeDomain, "sms.db");
  if (status == AppDatabaseStatus::kLookupFailed) return 0;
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
  auto data = std::make_unique<PhoneData<CCallHistoryDB>>();
  data->db = std::make_unique<CCallHistoryDB>(holder.m_index, contacts);
  AppDatabaseStatus status =
      OpenAppDatabase(holder, *data->db, "calls", kHomeDomain, "CallHistory.storedata");
  // Phones before iOS 8 kept their calls in call_history.db.
  if (status == AppDatabaseStatus::kAbsent) {
    status = OpenAppDatabase(holder, *data->db, "calls", kHomeDomain, "call_history.db");
  }
  if (status == AppDatabaseStatus::kLookupFailed) return 0;
  ReportProgress(holder, 100);
  for (DBITEM_CallHistory* call : data->db->Calls()) data->results.push_back(call);
  holder.m_data = std::move(data);
  return 1;
}

}  // namespace tarsen
