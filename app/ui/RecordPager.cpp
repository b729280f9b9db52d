#include "app/ui/RecordPager.h"

#include <QString>
#include <algorithm>

#include "app/ui/PinyinIndex.h"

namespace tarsen::ui {
namespace {

const FriendItem* AsGroup(const BaseItem* item) {
  const auto* group = dynamic_cast<const FriendItem*>(item);
  return group && !group->m_children.empty() ? group : nullptr;
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

void CRecordPager::SetRecords(const ItemList& records, int pageSize, Accessors accessors) {
  m_accessors = std::move(accessors);
  m_pageSize = std::max(1, pageSize);
  m_entries.clear();
  m_entries.reserve(records.size());
  m_selected = 0;
  for (BaseItem* item : records) {
    if (!item) continue;
    Entry entry;
    entry.item = item;
    entry.time = item->m_time;
    if (const FriendItem* group = AsGroup(item)) {
      for (const BaseItem* child : group->m_children) {
        if (!child) continue;
        ++entry.children;
        if (child->m_deleted) ++entry.deleted;
        entry.time = std::max(entry.time, child->m_time);
      }
    } else {
      entry.deleted = item->m_deleted ? 1 : 0;
    }
    if (item->m_selected) ++m_selected;
    m_entries.push_back(entry);
  }
  m_letterCounts.fill(0);
  m_lettersCounted = false;
  m_showType = ShowType::kAll;
  m_sort = SortOrder::kDefault;
  m_letter = kNoLetterFilter;
  m_search.clear();
  Rebuild();
}

void CRecordPager::SetFilter(int showType, int sort, int letter) {
  if (showType >= 0 && showType <= static_cast<int>(ShowType::kLiveOnly))
    m_showType = static_cast<ShowType>(showType);
  if (sort >= 0 && sort <= static_cast<int>(SortOrder::kTimeAsc))
    m_sort = static_cast<SortOrder>(sort);
  if (letter >= 0) m_letter = letter;
  Rebuild();
}

void CRecordPager::SetSearch(const std::string& text) {
  m_search = text;
  Rebuild();
}

int CRecordPager::PageCount() const {
  const int rows = RowCount();
  return rows / m_pageSize + (rows % m_pageSize ? 1 : 0);
}

bool CRecordPager::ShowPage(int page) {
  if (page < 0 || page >= PageCount()) return false;
  m_page = page;
  return true;
}

std::span<BaseItem* const> CRecordPager::PageRows() const {
  const size_t first = static_cast<size_t>(m_page) * static_cast<size_t>(m_pageSize);
  if (first >= m_visible.size()) return {};
  const size_t count = std::min(m_visible.size() - first, static_cast<size_t>(m_pageSize));
  return std::span<BaseItem* const>(m_visible.data() + first, count);
}

RowFacts CRecordPager::FactsAt(int row) const {
  const size_t index =
      static_cast<size_t>(m_page) * static_cast<size_t>(m_pageSize) + static_cast<size_t>(row);
  if (row < 0 || index >= m_visibleEntries.size()) return {};
  return *m_visibleEntries[index];
}

const std::array<int, 26>& CRecordPager::LetterCounts() const {
  CountLetters();
  return m_letterCounts;
}

void CRecordPager::CountLetters() const {
  if (m_lettersCounted) return;
  m_lettersCounted = true;
  m_letterCounts.fill(0);
  for (const Entry& entry : m_entries) {
    const std::string name = m_accessors.name ? m_accessors.name(*entry.item) : std::string();
    entry.letter = FirstLetterIndex(QString::fromStdString(name));
    if (entry.letter >= 0) ++m_letterCounts[entry.letter];
  }
}

bool CRecordPager::Passes(const Entry& entry, const std::string& needle) const {
  switch (m_showType) {
    case ShowType::kDeletedOnly:
      if (entry.deleted == 0) return false;
      break;
    case ShowType::kLiveOnly:
      // A conversation stays while it still holds a live message.
      if (entry.children ? entry.deleted == entry.children : entry.deleted != 0) return false;
      break;
    case ShowType::kAll:
      break;
  }
  if (m_letter >= kLetterBase && entry.letter != m_letter - kLetterBase) return false;
  if (!needle.empty() && !(m_accessors.matches && m_accessors.matches(*entry.item, needle)))
    return false;
  return true;
}

void CRecordPager::Rebuild() {
  if (m_letter >= kLetterBase) CountLetters();
  const std::string needle = LowerAscii(m_search);
  std::vector<const Entry*> kept;
  kept.reserve(m_entries.size());
  for (const Entry& entry : m_entries)
    if (Passes(entry, needle)) kept.push_back(&entry);

  switch (m_sort) {
    case SortOrder::kDefault:
      break;
    case SortOrder::kNumberDesc:
      std::stable_sort(kept.begin(), kept.end(),
                       [](const Entry* a, const Entry* b) { return a->children > b->children; });
      break;
    case SortOrder::kNumberAsc:
      std::stable_sort(kept.begin(), kept.end(),
                       [](const Entry* a, const Entry* b) { return a->children < b->children; });
      break;
    case SortOrder::kNameAsc:
    case SortOrder::kNameDesc: {
      // Names are read once per record, not once per comparison.
      std::vector<std::pair<std::string, const Entry*>> named;
      named.reserve(kept.size());
      for (const Entry* entry : kept)
        named.emplace_back(m_accessors.name ? m_accessors.name(*entry->item) : std::string(),
                           entry);
      const bool ascending = m_sort == SortOrder::kNameAsc;
      std::stable_sort(named.begin(), named.end(), [ascending](const auto& a, const auto& b) {
        return ascending ? a.first < b.first : b.first < a.first;
      });
      for (size_t i = 0; i < named.size(); ++i) kept[i] = named[i].second;
      break;
    }
    case SortOrder::kTimeDesc:
      std::stable_sort(kept.begin(), kept.end(),
                       [](const Entry* a, const Entry* b) { return a->time > b->time; });
      break;
    case SortOrder::kTimeAsc:
      std::stable_sort(kept.begin(), kept.end(),
                       [](const Entry* a, const Entry* b) { return a->time < b->time; });
      break;
  }
  m_visible.clear();
  m_visible.reserve(kept.size());
  for (const Entry* entry : kept) m_visible.push_back(entry->item);
  m_visibleEntries = std::move(kept);
  m_page = 0;
}

void CRecordPager::SetSelected(BaseItem& record, bool on) {
  if ((record.m_selected != 0) == on) return;
  record.m_selected = on ? 1 : 0;
  m_selected += on ? 1 : -1;
}

void CRecordPager::ToggleAll() {
  const bool allTicked = std::all_of(m_visible.begin(), m_visible.end(),
                                     [](const BaseItem* r) { return r->m_selected; });
  for (BaseItem* record : m_visible) SetSelected(*record, !allTicked);
}

ItemList CRecordPager::Selection() const {
  ItemList selection;
  for (const Entry& entry : m_entries)
    if (entry.item->m_selected) selection.push_back(entry.item);
  return selection;
}

}  // namespace tarsen::ui
