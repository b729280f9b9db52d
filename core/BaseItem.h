// The record model: every data source turns rows into records derived from BaseItem and groups
// them under FriendItem records (a contact, a conversation, an album). Text is UTF-8. Records are
// owned by a CRecordArena that lives as long as the analysis run; every list of records is a view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Provenance.h"

namespace tarsen {

struct FriendItem;

// What is known of a recovered record beyond m_deleted. A row carved from an allocated cell of a
// database whose live read stopped early may be a live row the read never reached, or a deleted
// one: it is neither shown as live nor as deleted. A carved row under the key of a live record
// whose content differs is that record as it read before a change (an UPDATE leaves the old record
// in free space, a log keeps the page as it was): the user deleted nothing. It keeps m_deleted = 1
// so that every count, filter and ordering that gathers what the phone no longer shows keeps
// gathering it; only its state and look differ. The numbers are not stored anywhere.
enum class RecordState : uint8_t {
  kLive,             // read live, or recovered and known deleted (m_deleted says which)
  kDamagedDatabase,  // recovered from a damaged database; m_deleted stays 0
  kEarlierVersion,   // an earlier version of a live record; m_deleted stays 1
};

struct BaseItem {
  virtual ~BaseItem() = default;

  // 1 for a recovered record the database no longer shows: deleted, or an earlier version of a
  // live record (m_state says which; IsDeletedRecord tells them apart).
  int32_t m_deleted = 0;
  int32_t m_selected = 0;  // 1 while ticked in a view
  double m_time = 0.0;     // Unix seconds, fractions allowed
  // Both point at string members of the same record (set by the derived constructor); never own.
  const std::string* m_keyText = nullptr;
  const std::string* m_displayText = nullptr;
  FriendItem* m_sender = nullptr;
  FriendItem* m_owner = nullptr;
  CarveOrigin m_origin;  // where a recovered record was carved from; unset for live records
  RecordState m_state = RecordState::kLive;
};

// Marks a recovered record as an earlier version of a live one.
inline void MarkEarlierVersion(BaseItem& record) {
  record.m_deleted = 1;
  record.m_state = RecordState::kEarlierVersion;
}

// True for a record the user deleted; false for live records, earlier versions and rows of a
// damaged database.
inline bool IsDeletedRecord(const BaseItem& record) {
  return record.m_deleted != 0 && record.m_state != RecordState::kEarlierVersion;
}

// The state of `record` as exports and views name it: "live", "deleted", "earlier version" or
// "recovered from a damaged database". Not localised: scripts read it.
inline const char* RecordStateText(const BaseItem& record) {
  if (record.m_state == RecordState::kEarlierVersion) return "earlier version";
  if (record.m_deleted) return "deleted";
  if (record.m_state == RecordState::kDamagedDatabase) return "recovered from a damaged database";
  return "live";
}

using ItemList = std::vector<BaseItem*>;

// Deletes every record of the list and empties it. Only for lists a query handed out (the
// manifest lookups); data sources keep their records in an arena instead.
void DeleteItems(ItemList& items);

// Owns the records of one analysis run. Records are never freed one by one: a source keeps a
// candidate in a unique_ptr until it is accepted and then hands it over.
class CRecordArena {
 public:
  template <typename T, typename... Args>
  T* Make(Args&&... args) {
    return Adopt(std::make_unique<T>(std::forward<Args>(args)...));
  }
  template <typename T>
  T* Adopt(std::unique_ptr<T> record) {
    T* raw = record.get();
    m_records.push_back(std::move(record));
    return raw;
  }
  size_t Size() const { return m_records.size(); }

 private:
  std::vector<std::unique_ptr<BaseItem>> m_records;
};

struct FriendItem : BaseItem {
  FriendItem() { m_keyText = m_displayText = &m_name; }

  std::string m_name;
  ItemList m_children;  // grouped records in display order, owned by the run's arena
};

// One row of sqlite_master.
struct DBITEM_TbNameList : BaseItem {
  DBITEM_TbNameList() { m_keyText = m_displayText = &m_name; }

  std::string m_type;
  std::string m_name;
  std::string m_tblName;
  int32_t m_rootPage = 0;
  std::string m_sql;
};

}  // namespace tarsen
