#include "pipeline/RecordView.h"

#include <algorithm>
#include <cctype>

namespace tarsen {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool Contains(const std::string& text, const std::string& lowerNeedle) {
  return Lower(text).find(lowerNeedle) != std::string::npos;
}

bool Matches(const BaseItem& record, const FriendItem* head, const RecordFilter& filter,
             const RecordKind* kind, const LangLookup& lang, const std::string& needle) {
  if (filter.deletedOnly && !record.m_deleted) return false;
  if (needle.empty()) return true;
  if (head && Contains(head->m_name, needle)) return true;
  if (kind) {
    const ColumnContext context{head, &lang};
    for (const auto& [name, value] : FieldsOf(*kind, record, context)) {
      if (Contains(value, needle)) return true;
    }
    return false;
  }
  return (record.m_keyText && Contains(*record.m_keyText, needle)) ||
         (record.m_displayText && Contains(*record.m_displayText, needle));
}

}  // namespace

std::vector<RecordGroup> GroupRecords(const ItemList& results, const RecordFilter& filter,
                                      const RecordKind* kind, const LangLookup& lang) {
  const std::string needle = Lower(filter.search);
  std::vector<RecordGroup> groups;
  for (BaseItem* item : results) {
    if (!item) continue;
    const auto* head = dynamic_cast<const FriendItem*>(item);
    if (head && !head->m_children.empty()) {
      RecordGroup group;
      group.head = head;
      for (BaseItem* child : head->m_children) {
        if (!child) continue;
        ++group.total;
        if (child->m_deleted) ++group.deleted;
        if (child->m_state == RecordState::kEarlierVersion) ++group.earlier;
        if (Matches(*child, head, filter, kind, lang, needle)) group.records.push_back(child);
      }
      groups.push_back(std::move(group));
      continue;
    }
    if (groups.empty() || groups.back().head) groups.emplace_back();
    RecordGroup& flat = groups.back();
    ++flat.total;
    if (item->m_deleted) ++flat.deleted;
    if (item->m_state == RecordState::kEarlierVersion) ++flat.earlier;
    if (Matches(*item, nullptr, filter, kind, lang, needle)) flat.records.push_back(item);
  }
  return groups;
}

RecordCounts CountRecords(const ItemList& results) {
  RecordCounts counts;
  for (const RecordGroup& group : GroupRecords(results, {})) {
    counts.live += group.total - group.deleted;
    counts.deleted += group.deleted - group.earlier;
    counts.earlier += group.earlier;
  }
  return counts;
}

}  // namespace tarsen
