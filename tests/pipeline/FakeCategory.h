// A fake data source for the driver tests: it registers itself for a category code, posts
// progress, and leaves three conversations (the second deleted, one with quotes and commas) whose
// export writes one line each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CategorySource.h"
#include "core/Events.h"

namespace tarsen::testing {

// A fake record: a name and a text.
struct FakeRecord : FriendItem {
  std::string m_text;
};

// Counts what the fake sources did, process-wide (the loaders are plain functions).
struct FakeLog {
  std::atomic<int> loads{0};
  std::atomic<int> reuseLoads{0};
  std::atomic<int> destroyed{0};
  std::atomic<int64_t> now{1700000000};
};
FakeLog& Log();

class CFakeData : public ICategoryData {
 public:
  explicit CFakeData(std::vector<std::string> names, int accounts = 0);
  ~CFakeData() override;
  const ItemList& Results() const override { return m_results; }
  int AccountCount() const override { return m_accounts; }

 private:
  CRecordArena m_arena;
  ItemList m_results;
  int m_accounts;
};

// Registers the fakes: a system category for codes 4, 5 and 12 (12 copying a file per record),
// a messaging app for code 2, a loader that fails (code 6) and one that throws (code 7).
void RegisterFakeCategories();

// Records every event in order; Result() also wakes WaitForResult.
class CRecordingSink : public IEventSink {
 public:
  void Progress(int percent) override { Add("progress " + std::to_string(percent)); }
  void Result(int panel) override;
  void UserMessage(const std::string& key) override { Add("message " + key); }
  std::vector<std::string> Events();
  void WaitForResult();

 private:
  void Add(const std::string& event);
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
  int m_results = 0;
};

}  // namespace tarsen::testing
