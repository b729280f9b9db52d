#include "FakeCategory.h"

#include <stdexcept>

#include "pipeline/CategoryTable.h"
#include "report/ExportWriter.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen::testing {

FakeLog& Log() {
  static FakeLog log;
  return log;
}

CFakeData::CFakeData(std::vector<std::string> names, int accounts) : m_accounts(accounts) {
  for (size_t i = 0; i < names.size(); ++i) {
    auto* item = m_arena.Make<FakeRecord>();
    item->m_name = names[i];
    item->m_text = "text " + std::to_string(i);
    item->m_deleted = i == 1 ? 1 : 0;
    m_results.push_back(item);
  }
}

CFakeData::~CFakeData() { ++Log().destroyed; }

namespace {

int LoadSystem(CCategoryHolder& holder) {
  ++Log().loads;
  for (int percent : {10, 50, 100}) {
    if (holder.m_events) holder.m_events->Progress(percent);
  }
  holder.m_data =
      std::make_unique<CFakeData>(std::vector<std::string>{"张三", "deleted \"quoted\"", "王五"});
  return 1;
}

int LoadMessaging(CCategoryHolder& holder) {
  if (holder.m_reuse) {
    ++Log().reuseLoads;
  } else {
    ++Log().loads;
    holder.m_accounts->m_lastWxAnalysis = Log().now;
  }
  holder.m_data = std::make_unique<CFakeData>(std::vector<std::string>{"chat"}, 1);
  return 1;
}

int LoadFails(CCategoryHolder&) { return 0; }
int LoadThrows(CCategoryHolder&) { throw std::runtime_error("broken source"); }

const RecordKind& FakeColumns() {
  static const RecordKind kKind = {
      "FakeHead",
      {{"name", ColumnType::kField,
        [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<const FakeRecord&>(r).m_name;
        }},
       {"text", ColumnType::kField, [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<const FakeRecord&>(r).m_text;
        }}}};
  return kKind;
}

// A media export: one file per record, named by the record.
int ExportFiles(CExportWriter& writer, CCategoryHolder&, const ItemList& selection) {
  for (const BaseItem* item : selection) {
    const auto* f = static_cast<const FakeRecord*>(item);
    const auto target = JoinInside(writer.ExportFolder(), f->m_name);
    std::string error;
    std::filesystem::create_directories(target.parent_path());
    if (!WriteWholeFile(target, f->m_text, error)) {
      writer.NoteFailure(error);
      return 0;
    }
  }
  return 1;
}

}  // namespace

void RegisterFakeCategories() {
  auto fake = [](int code, CategoryLoader load) {
    CategoryEntry entry = *FindCategory(code);
    entry.load = load;
    entry.columns = FakeColumns;
    entry.exportRecords = nullptr;
    return entry;
  };
  RegisterCategory(fake(4, LoadSystem));
  RegisterCategory(fake(5, LoadSystem));
  CategoryEntry photos = fake(12, LoadSystem);
  photos.exportRecords = ExportFiles;
  RegisterCategory(photos);
  RegisterCategory(fake(2, LoadMessaging));
  RegisterCategory(fake(6, LoadFails));
  RegisterCategory(fake(7, LoadThrows));
}

void CRecordingSink::Result(int panel) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_events.push_back("result " + std::to_string(panel));
  ++m_results;
  m_changed.notify_all();
}

std::vector<std::string> CRecordingSink::Events() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_events;
}

void CRecordingSink::WaitForResult() {
  std::unique_lock<std::mutex> hold(m_lock);
  m_changed.wait(hold, [this] { return m_results > 0; });
}

void CRecordingSink::Add(const std::string& event) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_events.push_back(event);
}

}  // namespace tarsen::testing
