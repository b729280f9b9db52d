// Recall of deleted notes on generated NoteStore.sqlite files of the four generations: how many
// deleted notes come back with their body (note-data pass) and with their title (object pass).
// The second argument 1 carves the object table with the loosest older profile instead of the
// generation's own, which shows what the 201-column rules of iOS 17 add.
#include <benchmark/benchmark.h>

#include <vector>

#include "carver/SqliteCarver.h"
#include "sources/notes/NoteDB.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/NoteStoreFixture.h"

namespace {

using namespace tarsen;

void BM_NoteRecall(benchmark::State& state) {
  const auto schema = static_cast<fixtures::NoteStoreSchema>(state.range(0));
  fixtures::TempDir dir;
  const fixtures::NoteStoreFixture store = fixtures::BuildNoteStoreDb(dir.path(), schema);
  int deleted = 0, bodies = 0, titles = 0;
  for (auto _ : state) {
    std::vector<DBITEM_Note*> list;
    CNoteDB db(nullptr, list, NoteStoreKind::kNoteStore);
    if (state.range(1)) db.SetObjectProfile(kCarveProfileNoteStoreOther);
    db.Open(store.path.string(), 0);
    deleted = bodies = titles = 0;
    for (const fixtures::NoteFixtureNote& n : store.notes) {
      if (!n.deleted) continue;
      ++deleted;
      bool body = false, title = false;
      for (const DBITEM_Note* note : list) {
        body = body || (note->m_deleted && note->m_body == n.body);
        title = title || (note->m_deleted && note->m_title == n.title);
      }
      bodies += body;
      titles += title;
    }
  }
  state.counters["deleted"] = deleted;
  state.counters["bodies"] = bodies;
  state.counters["titles"] = titles;
}
// Generations 0..3: iOS 9.3.5, 10.3.3, 11.2, 17.3.
BENCHMARK(BM_NoteRecall)
    ->ArgsProduct({{0, 1, 2, 3}, {0}})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
