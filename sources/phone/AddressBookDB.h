// Contacts of AddressBook.sqlitedb: live people with their phone numbers and other multi-values,
// people carved from deleted person rows and deleted full-text-search rows, and the phone lookup
// that names conversations and calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/DbSqlite.h"
#include "sources/phone/ContactItems.h"

namespace tarsen {

class CFileListDB;

class CAddressBookDB : public CDbSqlite {
 public:
  // Table indexes of GetTableName.
  static constexpr int kTablePerson = 0;
  static constexpr int kTableMultiValue = 1;
  static constexpr int kTableMultiValueEntry = 2;
  static constexpr int kTableSearchContent = 3;

  // `manifest` may be null (the database path is then given directly); not owned.
  explicit CAddressBookDB(CFileListDB* manifest = nullptr);
  ~CAddressBookDB() override;
  CAddressBookDB(const CAddressBookDB&) = delete;
  CAddressBookDB& operator=(const CAddressBookDB&) = delete;

  std::string GetTableName(int index) override;
  // Kind 0 returns a new contact for an ABPerson row; kinds 1 and 2 apply a multi-value row, or
  // an entry row of the multi-value join, to its contact and return nothing.
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Mode 0 loads live people, their multi-values and the carved deletions. 1 or 0.
  int Open(const std::string& path, int mode) override;

  // The region ("US") numbers without a country code belong to; set before Open. Empty: numbers
  // match when they are written alike or one gives no country and the other's national part is
  // the same.
  void SetRegion(std::string region) { m_region = std::move(region); }
  const std::string& Region() const { return m_region; }

  // The contact with the number `phone`, compared as a phone dials it: the same text, or the
  // same number read with the region (`region` when not empty, else Region()), so that
  // "5713083236" finds "+1 571 308 3236" in the US. Null when none.
  const DBITEM_AdrBFriend* FindContactByPhone(const std::string& phone) const;
  const DBITEM_AdrBFriend* FindContactByPhone(const std::string& phone,
                                              const std::string& region) const;

  // Contacts in display order: carved search rows, carved person rows, then live people.
  const std::vector<DBITEM_AdrBFriend*>& Contacts() const { return m_contactList; }

  // Number of live people and of carved contacts kept after duplicates were dropped.
  int LiveCount() const { return m_liveCount; }
  int RecoveredCount() const { return static_cast<int>(m_contactList.size()) - m_liveCount; }

 private:
  void CarvePersons();
  void CarveSearchRows();
  void ApplyDisplayName(DBITEM_AdrBFriend& contact) const;
  void IndexPhone(const std::string& phone, DBITEM_AdrBFriend* contact);
  static std::string ContactKey(const DBITEM_AdrBFriend& contact);
  bool AbsorbSearchRow(DBITEM_AdrBFriend& carved, const std::string& phoneText);
  void StoreMultiValue(DBITEM_AdrBFriend& contact, int32_t property, int64_t index,
                       const std::string& value);

  CFileListDB* m_manifest;
  CRecordArena m_arena;  // every contact of the load
  std::map<std::string, DBITEM_AdrBFriend*> m_keyIndex;
  std::map<std::string, DBITEM_AdrBFriend*> m_phoneIndex;
  // Numbers with a known country by their international form; and by their national part, both
  // those with a country and those without one (kept apart: two known countries never match on
  // the national part alone).
  std::map<std::string, DBITEM_AdrBFriend*> m_internationalIndex;
  std::map<std::string, DBITEM_AdrBFriend*> m_nationalIndex;
  std::map<std::string, DBITEM_AdrBFriend*> m_countrylessIndex;
  std::string m_region;
  std::map<int32_t, DBITEM_AdrBFriend*> m_rowIndex;
  std::vector<std::unique_ptr<DBITEM_AdrBFriend>> m_pendingSearch;
  std::vector<std::string> m_pendingSearchPhones;  // each pending row's phone text, as carved
  std::vector<DBITEM_AdrBFriend*> m_contactList;
  int m_liveCount = 0;
};

}  // namespace tarsen
