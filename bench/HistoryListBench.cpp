// The results view on large results: a list of 100,000 conversations and one conversation of
// 1,000,000 messages, shown in the real container widget under the offscreen platform. Prints the
// time to show the first page, to page on, to sort and search the list, and the peak resident
// memory (records included). Records are small stand-ins with the columns a chat category
// declares, so that the figures are the view's, not a source's.
//   bench_historylistbench            (QT_QPA_PLATFORM=offscreen is set when none is)
#include <sys/resource.h>

#include <QApplication>
#include <QListView>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/shell/Config.h"
#include "app/ui/HistoryRecUI.h"
#include "pipeline/CategoryTable.h"

namespace {

using namespace tarsen;
using namespace tarsen::ui;

constexpr int kConversations = 100000;
constexpr int kMessagesPerConversation = 3;
constexpr int kLongConversation = 1000000;
constexpr int kBenchCode = 2;  // shown as a messenger category

struct BenchMessage : BaseItem {
  BenchMessage() { m_displayText = &m_text; }
  std::string m_text;
  bool m_sent = false;
};

const RecordKind& BenchKind() {
  static const RecordKind kKind = {
      "ExportHeadMessage",
      {GroupNameColumn(),
       RecordTimeColumn(),
       {"direction", ColumnType::kField,
        [](const BaseItem& r, const ColumnContext& c) -> CellValue {
          return c.Lang(static_cast<const BenchMessage&>(r).m_sent ? "Send" : "Receive");
        }},
       {"text", ColumnType::kText, [](const BaseItem& r, const ColumnContext&) -> CellValue {
          return static_cast<const BenchMessage&>(r).m_text;
        }}}};
  return kKind;
}

double PeakMegabytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Runs `step`, lets the view lay out and paint what changed, and prints the wall time.
void Timed(const char* what, const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  QApplication::processEvents();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-48s %9.1f ms\n", what, ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::string error;
  if (!InitSoftCfg(error)) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return 1;
  }
  CategoryEntry entry = *FindCategory(kBenchCode);
  entry.columns = &BenchKind;
  RegisterCategory(entry);

  CRecordArena arena;
  ItemList conversations;
  conversations.reserve(kConversations + 1);
  auto* longOne = arena.Make<FriendItem>();
  longOne->m_name = "long conversation";
  longOne->m_children.reserve(kLongConversation);
  for (int i = 0; i < kLongConversation; ++i) {
    auto* message = arena.Make<BenchMessage>();
    message->m_text = "message " + std::to_string(i);
    message->m_sent = i % 2;
    message->m_time = 1.6e9 + i;
    message->m_deleted = i % 20 == 0;
    message->m_owner = longOne;
    longOne->m_children.push_back(message);
  }
  conversations.push_back(longOne);
  for (int c = 0; c < kConversations; ++c) {
    auto* conversation = arena.Make<FriendItem>();
    conversation->m_name = "friend " + std::to_string((c * 7919) % kConversations);
    for (int i = 0; i < kMessagesPerConversation; ++i) {
      auto* message = arena.Make<BenchMessage>();
      message->m_text = "hello " + std::to_string(i);
      message->m_time = 1.5e9 + c * 10 + i;
      message->m_owner = conversation;
      conversation->m_children.push_back(message);
    }
    conversations.push_back(conversation);
  }
  std::printf("records: %zu (%d conversations, one of %d messages)\n", arena.Size(),
              kConversations + 1, kLongConversation);
  std::printf("peak memory with the records built: %.0f MB\n", PeakMegabytes());

  CHistoryRecUI view;
  view.resize(1200, 800);
  view.show();
  QApplication::processEvents();
  Timed("first page of 100,001 conversations", [&] { view.SetRecords(kBenchCode, conversations); });
  Timed("next page of conversations", [&] { view.ShowPage(1); });
  Timed("last page of conversations", [&] { view.ShowPage(view.List().PageCount() - 1); });
  Timed("sort conversations by name",
        [&] { view.SetFilter(-1, static_cast<int>(SortOrder::kNameAsc), -1); });
  Timed("sort conversations by count",
        [&] { view.SetFilter(-1, static_cast<int>(SortOrder::kNumberDesc), -1); });
  Timed("search conversations and their messages",
        [&] { view.SetSearch(QStringLiteral("friend 4242")); });
  std::printf("  (search found %d)\n", view.List().RowCount());
  view.SetSearch({});
  Timed("open the 1,000,000-message conversation", [&] { view.OpenConversation(longOne); });
  Timed("next page of messages", [&] { view.ShowMessagePage(1); });
  Timed("last page of messages", [&] { view.ShowMessagePage(view.Messages().PageCount() - 1); });
  Timed("only deleted (list and open conversation)", [&] {
    view.SetFilter(static_cast<int>(ShowType::kDeletedOnly), -1, -1);
    view.OpenConversation(longOne);
  });
  Timed("select all conversations", [&] {
    view.SetFilter(static_cast<int>(ShowType::kAll), -1, -1);
    view.List().ToggleAll();
  });
  std::printf("selected: %d\n", view.List().SelectedCount());
  std::printf("peak memory: %.0f MB\n", PeakMegabytes());
  return 0;
}
