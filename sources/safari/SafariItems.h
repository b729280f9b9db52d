// Records of the Safari category: one visit of the browsing history, one bookmark, or one tab the
// phone keeps in its tab groups.
#pragma once

#include <cstdint>
#include <string>

#include "core/BaseItem.h"

namespace tarsen {

struct DBITEM_Safari : BaseItem {
  static constexpr int32_t kVisit = 0;
  static constexpr int32_t kBookmark = 1;
  static constexpr int32_t kTab = 2;

  DBITEM_Safari() {
    m_keyText = &m_url;
    m_displayText = &m_title;
  }

  int32_t m_kind = kVisit;
  int32_t m_historyItem = -1;  // history_items.id of a visit
  std::string m_title;
  std::string m_url;         // empty for a recovered visit whose page row is gone for good
  const char* m_store = "";  // the file the entry was read from ("History.db", ...)
};

struct RecordKind;
// The columns of a Safari entry in every export and view.
const RecordKind& SafariRecordKind();

}  // namespace tarsen
