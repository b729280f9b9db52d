// The record model: every data source turns rows into heap records derived from BaseItem and groups
// them under FriendItem records (a contact, a conversation, an album). Text is UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarsen {

struct FriendItem;

struct BaseItem {
  virtual ~BaseItem() = default;

  int32_t m_reserved1 = 0;
  int32_t m_deleted = 0;   // 1 when carved from free space or otherwise known deleted
  int32_t m_selected = 0;  // 1 while ticked in a view
  double m_time = 0.0;     // Unix seconds, fractions allowed
  // Both point at string members of the same record (set by the derived constructor); never own.
  const std::string* m_keyText = nullptr;
  const std::string* m_displayText = nullptr;
  FriendItem* m_sender = nullptr;
  FriendItem* m_owner = nullptr;
  int32_t m_reserved3 = 0;
  int32_t m_reserved4 = 0;
};

using ItemList = std::vector<BaseItem*>;

// Deletes every record of the list and empties it.
void DeleteItems(ItemList& items);

struct FriendItem : BaseItem {
  FriendItem() { m_keyText = m_displayText = &m_name; }

  std::string m_name;
  std::string m_text1;
  std::string m_text2;
  int32_t m_count1 = 0;
  int32_t m_count2 = 0;
  int32_t m_index = -1;
  ItemList m_children;  // grouped records in display order; ownership is the category's choice
  std::array<ItemList, 10> m_lists;
  ItemList m_extra;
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
