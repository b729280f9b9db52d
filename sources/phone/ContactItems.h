// Record of the contacts category: one person of AddressBook.sqlitedb with its phone numbers and
// the other multi-value properties.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/BaseItem.h"

namespace tarsen {

struct DBITEM_AdrBFriend : BaseItem {
  DBITEM_AdrBFriend() { m_keyText = m_displayText = &m_displayName; }

  std::string m_searchText;  // carved search rows only
  std::string m_email;
  std::string m_address;
  std::string m_webAddress;
  int32_t m_rowId = -1;
  std::string m_first;
  std::string m_last;
  std::string m_middle;
  // The first phone number when the person has no phonetic first name: it is the export's
  // first-phone column and part of the contact key.
  std::string m_firstPhonetic;
  std::string m_middlePhonetic;
  std::string m_lastPhonetic;
  std::string m_note;
  std::string m_birthday;
  std::string m_jobTitle;
  std::string m_organization;
  std::string m_nickname;
  std::string m_displayName;
  bool m_nameUnknown = false;      // m_displayName is the "unknown contact" text, not a name
  int32_t m_creationDate = 0;      // seconds since 2001-01-01, as stored
  int64_t m_modificationDate = 0;  // seconds since 2001-01-01, as stored; m_time is its Unix time
  std::string m_imageUri;
  std::vector<std::string> m_phones;  // no-break spaces removed
  // Other multi-value properties: property code -> 16 entries indexed by identifier or entry key.
  std::map<int32_t, std::array<std::string, 16>> m_multiValues;
};

struct RecordKind;
// The columns of a contact in every export and view.
const RecordKind& ContactRecordKind();

}  // namespace tarsen
