#include <gtest/gtest.h>

#include "core/BaseItem.h"
#include "pipeline/RecordView.h"

namespace tarsen {
namespace {

// Counts feed the scan table and the main window's summary: an earlier version of a record the
// phone still holds must not be counted as a deletion, nor as a live record of its own.
TEST(RecordView, CountsKeepEarlierVersionsApartFromDeletions) {
  CRecordArena arena;
  FriendItem* chat = arena.Make<FriendItem>();
  auto child = [&](int deleted, bool earlier) {
    FriendItem* record = arena.Make<FriendItem>();
    record->m_deleted = deleted;
    if (earlier) MarkEarlierVersion(*record);
    chat->m_children.push_back(record);
  };
  child(0, false);
  child(0, false);
  child(1, false);
  child(1, true);
  FriendItem* loose = arena.Make<FriendItem>();  // a record outside any group
  MarkEarlierVersion(*loose);
  FriendItem* damaged = arena.Make<FriendItem>();  // read from a damaged store: not deleted
  damaged->m_state = RecordState::kDamagedDatabase;

  const RecordCounts counts = CountRecords({chat, loose, damaged});
  EXPECT_EQ(counts.live, 3);
  EXPECT_EQ(counts.deleted, 1);
  EXPECT_EQ(counts.earlier, 2);
}

}  // namespace
}  // namespace tarsen
