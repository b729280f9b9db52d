// The paged record list behind every list of the results view: the records of an analysis (or
// the messages of one conversation) filtered by show type, search text and first letter, sorted,
// and cut into pages. Only the filtered order is kept (pointers into the run's records); a page is
// a window onto it, so paging a list of a million records costs nothing beyond the rows shown.
// Selection lives in the records' own m_selected flags, counted as they change.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/BaseItem.h"

namespace tarsen::ui {

// The show-type menu, in menu order.
enum class ShowType : int { kAll = 0, kDeletedOnly = 1, kLiveOnly = 2 };
// The sort menu, in menu order (the count entries only in lists whose rows have counts).
enum class SortOrder : int {
  kDefault = 0,
  kNumberDesc,
  kNumberAsc,
  kNameDesc,
  kNameAsc,
  kTimeDesc,
  kTimeAsc,
};

inline constexpr int kRowsPerPage = 60;
inline constexpr int kMediaRowsPerPage = 30;  // photos and videos show larger tiles
// Letter values: 7 + (0..25) filters by that first letter; anything below 7 lists every name.
inline constexpr int kLetterBase = 7;
inline constexpr int kNoLetterFilter = 0;

// What the list counted of a row when the set was given.
struct RowFacts {
  double time = 0.0;  // the record's time, or its newest child's
  int children = 0;   // records grouped below it
  int deleted = 0;    // deleted children, or 1 for a deleted single record
};

class CRecordPager {
 public:
  // How the list reads a record. `name` gives the text sorted by name and filtered by letter;
  // `matches` says whether a record holds the search text (already lower-cased ASCII).
  struct Accessors {
    std::function<std::string(const BaseItem&)> name;
    std::function<bool(const BaseItem&, const std::string& lowerNeedle)> matches;
  };

  // A new record set: resets the page, the show type, the sort, the letter and the search text.
  // Records that group others (a conversation) count, sort and filter by their children.
  void SetRecords(const ItemList& records, int pageSize, Accessors accessors);
  // -1 keeps the current value. Any change shows page 0.
  void SetFilter(int showType, int sort, int letter);
  void SetSearch(const std::string& text);

  int RowCount() const { return static_cast<int>(m_visible.size()); }
  int TotalCount() const { return static_cast<int>(m_entries.size()); }
  int PageSize() const { return m_pageSize; }
  int PageCount() const;
  int Page() const { return m_page; }
  // Shows `page` (0-based); false, leaving the page as it was, when there is no such page.
  bool ShowPage(int page);
  std::span<BaseItem* const> PageRows() const;

  ShowType CurrentShowType() const { return m_showType; }
  SortOrder CurrentSort() const { return m_sort; }
  int Letter() const { return m_letter; }
  const std::string& Search() const { return m_search; }
  // How many of all records start with each letter (a..z). Counted on first use, so that lists
  // without a letter bar never read every name.
  const std::array<int, 26>& LetterCounts() const;
  // The counts of row `row` of the current page.
  RowFacts FactsAt(int row) const;

  // Ticked records of the whole set, not only of the current filter.
  int SelectedCount() const { return m_selected; }
  void SetSelected(BaseItem& record, bool on);
  // Ticks every record of the current filter, or unticks them all when all are ticked already.
  void ToggleAll();
  // The ticked records in set order.
  ItemList Selection() const;

 private:
  struct Entry : RowFacts {
    BaseItem* item = nullptr;
    mutable int letter = kLetterUnknown;
  };
  static constexpr int kLetterUnknown = -2;
  void CountLetters() const;
  void Rebuild();
  bool Passes(const Entry& entry, const std::string& needle) const;

  std::vector<Entry> m_entries;
  std::vector<BaseItem*> m_visible;
  std::vector<const Entry*> m_visibleEntries;  // the same rows, with their counts
  Accessors m_accessors;
  int m_pageSize = kRowsPerPage;
  int m_page = 0;
  ShowType m_showType = ShowType::kAll;
  SortOrder m_sort = SortOrder::kDefault;
  int m_letter = kNoLetterFilter;
  std::string m_search;
  mutable std::array<int, 26> m_letterCounts{};
  mutable bool m_lettersCounted = false;
  int m_selected = 0;
};

}  // namespace tarsen::ui
