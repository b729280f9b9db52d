// The category table. A data source joins by filling its loader and exporter into its line here;
// nothing else in the drivers changes.
#include "pipeline/CategoryTable.h"

#include <mutex>
#include <string>

#include "core/TextConv.h"
#include "sources/phone/PhoneCategories.h"

namespace tarsen {
namespace {

std::vector<CategoryEntry> BuiltInTable() {
  return {
      // code, name, loader, exporter, copies files
      {0, "qq", nullptr, nullptr, false},
      {1, "wechat-contacts", nullptr, nullptr, false},
      {2, "wechat", nullptr, nullptr, false},
      {3, "calls", LoadCallHistoryCategory, ExportCallHistoryCategory, false},
      {4, "contacts", LoadContactsCategory, ExportContactsCategory, false},
      {5, "sms", LoadMessagesCategory, ExportMessagesCategory, false},
      {6, "calendar", nullptr, nullptr, false},
      {7, "safari", nullptr, nullptr, false},
      {8, "notes", nullptr, nullptr, false},
      {9, "reminders", nullptr, nullptr, false},
      {10, "whatsapp", nullptr, nullptr, false},
      {11, "voicememos", nullptr, nullptr, false},
      {12, "photos", nullptr, nullptr, true},
      {13, "videos", nullptr, nullptr, true},
      {14, "note-attachments", nullptr, nullptr, true},
      {15, "message-attachments", nullptr, nullptr, true},
      {16, "wechat-files", nullptr, nullptr, true},
      {17, "whatsapp-files", nullptr, nullptr, true},
  };
}

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

std::vector<CategoryEntry>& Table() {
  // Room for later codes, so that registering one never moves the entries handed out.
  static std::vector<CategoryEntry> table = [] {
    std::vector<CategoryEntry> built = BuiltInTable();
    built.reserve(64);
    return built;
  }();
  return table;
}

}  // namespace

const CategoryEntry* FindCategory(int code) {
  std::lock_guard<std::mutex> hold(TableLock());
  for (const CategoryEntry& entry : Table()) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

const CategoryEntry* FindCategoryByName(std::string_view name) {
  if (name.empty()) return nullptr;
  if (name.find_first_not_of("0123456789") == std::string_view::npos && name.size() <= 3) {
    return FindCategory(static_cast<int>(TextToInt64(std::string(name).c_str())));
  }
  std::lock_guard<std::mutex> hold(TableLock());
  for (const CategoryEntry& entry : Table()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

std::vector<CategoryEntry> AllCategories() {
  std::lock_guard<std::mutex> hold(TableLock());
  return Table();
}

void RegisterCategory(const CategoryEntry& entry) {
  std::lock_guard<std::mutex> hold(TableLock());
  for (CategoryEntry& existing : Table()) {
    if (existing.code == entry.code) {
      // Entries are updated in place so that pointers handed out earlier stay valid.
      existing = entry;
      return;
    }
  }
  Table().push_back(entry);
}

}  // namespace tarsen
