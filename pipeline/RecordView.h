// What the front-ends list of an analysis: records grouped as the results hold them (a conversation
// and its messages, or a run of single records), filtered and counted without touching the shared
// records, so that a view, a filtered export and a count can run over the same results at once.
#pragma once

#include <string>
#include <vector>

#include "core/BaseItem.h"
#include "core/LangLookup.h"
#include "report/RecordColumns.h"

namespace tarsen {

struct RecordFilter {
  bool deletedOnly = false;
  std::string search;  // case-insensitive for ASCII letters; empty matches everything
};

struct RecordGroup {
  const FriendItem* head = nullptr;  // null for a run of ungrouped records
  std::vector<BaseItem*> records;    // matching records in display order
  int total = 0;                     // records of the group before filtering
  int deleted = 0;  // recovered records of the group before filtering, earlier versions included
  int earlier = 0;  // earlier versions of live records among them
};

// Groups `results` and keeps the records that pass `filter`. `kind` names the fields the search
// looks in (the group's name always counts); without one only the record's key and text are
// searched.
std::vector<RecordGroup> GroupRecords(const ItemList& results, const RecordFilter& filter,
                                      const RecordKind* kind = nullptr,
                                      const LangLookup& lang = {});

struct RecordCounts {
  int live = 0;
  int deleted = 0;  // records the phone no longer holds
  int earlier = 0;  // earlier versions of records it still holds
};
RecordCounts CountRecords(const ItemList& results);

}  // namespace tarsen
