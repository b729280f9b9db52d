// Recall of the carving passes on generated phone databases of two iOS generations each: how many
// deleted messages, people and calls come back with their fields intact. Prints counters; the
// time is that of one whole load.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <set>

#include "sources/phone/AddressBookDB.h"
#include "sources/phone/CallHistoryDB.h"
#include "sources/phone/MessageDB.h"
#include "tools/fixtures/AddressBookFixture.h"
#include "tools/fixtures/CallHistoryFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/SmsFixture.h"

namespace {

using namespace tarsen;

void BM_MessageRecall(benchmark::State& state) {
  auto schema = state.range(0) ? fixtures::SmsSchema::kIos12 : fixtures::SmsSchema::kIos10;
  fixtures::TempDir dir;
  fixtures::SmsFixture sms = fixtures::BuildSmsDb(dir.path(), {schema, 400, 5, true});
  auto recoverable = sms.RecoverableDeleted();
  int deleted = 0;
  for (const auto& m : sms.messages) deleted += m.deleted;
  int exact = 0, recovered = 0;
  for (auto _ : state) {
    CMessageDB db(nullptr, nullptr);
    db.Open(sms.path.string(), 0);
    std::set<std::string> found;
    for (const DBITEM_MsgFriend* c : db.Conversations()) {
      for (const BaseItem* item : c->m_children) {
        const auto* m = static_cast<const DBITEM_Message*>(item);
        if (m->m_deleted)
          found.insert(m->m_guid + "|" + m->m_text + "|" +
                       std::to_string(std::llround(m->m_time * 1000)));
      }
    }
    exact = 0;
    for (const auto& m : recoverable) {
      exact += found.count(m.guid + "|" + m.text + "|" +
                           std::to_string(std::llround(m.unixTime * 1000)));
    }
    recovered = db.RecoveredCount();
  }
  state.counters["deleted"] = deleted;
  state.counters["in_file"] = static_cast<double>(recoverable.size());
  state.counters["exact"] = exact;
  state.counters["carved_total"] = recovered;
}
BENCHMARK(BM_MessageRecall)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ContactRecall(benchmark::State& state) {
  auto schema =
      state.range(0) ? fixtures::AddressBookSchema::kIos15 : fixtures::AddressBookSchema::kIos4;
  fixtures::TempDir dir;
  fixtures::AddressBookFixture ab = fixtures::BuildAddressBookDb(dir.path(), schema);
  int deleted = 0, exact = 0, recovered = 0;
  for (const auto& p : ab.people) deleted += p.deleted;
  for (auto _ : state) {
    CAddressBookDB db;
    db.Open(ab.path.string(), 0);
    std::set<std::string> found;
    for (const DBITEM_AdrBFriend* c : db.Contacts()) {
      if (c->m_deleted) found.insert(c->m_displayName);
    }
    exact = 0;
    for (const auto& p : ab.people) exact += p.deleted && found.count(p.displayName);
    recovered = db.RecoveredCount();
  }
  state.counters["deleted"] = deleted;
  state.counters["exact"] = exact;
  state.counters["carved_total"] = recovered;
}
BENCHMARK(BM_ContactRecall)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CallRecall(benchmark::State& state) {
  auto schema =
      state.range(0) ? fixtures::CallHistorySchema::kIos17 : fixtures::CallHistorySchema::kIos11;
  fixtures::TempDir dir;
  fixtures::CallHistoryFixture store = fixtures::BuildCallHistoryDb(dir.path(), schema);
  int deleted = 0, exact = 0, recovered = 0;
  for (const auto& c : store.calls) deleted += c.deleted;
  for (auto _ : state) {
    CCallHistoryDB db(nullptr, nullptr);
    db.Open(store.path.string(), 0);
    std::map<std::string, double> found;
    for (const DBITEM_CallHistory* c : db.Calls()) {
      if (c->m_deleted) found[c->m_uniqueId + c->m_address] = c->m_rawDate;
    }
    exact = 0;
    for (const auto& c : store.calls) {
      auto it = found.find(c.uniqueId + c.address);
      exact += c.deleted && it != found.end() && it->second == c.rawDate;
    }
    recovered = db.RecoveredCount();
  }
  state.counters["deleted"] = deleted;
  state.counters["exact"] = exact;
  state.counters["carved_total"] = recovered;
}
BENCHMARK(BM_CallRecall)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
