// The category table. A data source joins by filling its loader and columns into its line here;
// nothing else in the drivers or the front-ends changes.
#include "pipeline/CategoryTable.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "core/TextConv.h"
#include "sources/calendar/CalendarCategories.h"
#include "sources/calendar/CalendarItems.h"
#include "sources/media/MediaCategories.h"
#include "sources/media/MediaItems.h"
#include "sources/notes/NoteItems.h"
#include "sources/notes/NotesCategories.h"
#include "sources/phone/CallItems.h"
#include "sources/phone/ContactItems.h"
#include "sources/phone/MessageItems.h"
#include "sources/phone/PhoneCategories.h"
#include "sources/qq/QqCategories.h"
#include "sources/qq/QqChatSite.h"
#include "sources/qq/QqItems.h"
#include "sources/safari/SafariCategories.h"
#include "sources/safari/SafariItems.h"
#include "sources/wechat/WxCategories.h"
#include "sources/wechat/WxChatSite.h"
#include "sources/wechat/WxItems.h"
#include "sources/whatsapp/WhatsAppCategories.h"
#include "sources/whatsapp/WhatsAppItems.h"

namespace tarsen {
namespace {

using K = CategoryKind;

std::vector<CategoryEntry> BuiltInTable() {
  // clang-format off
  return {
      // code, name, aliases, title/app/file keys, kind, messaging app, order, loader, columns
      {0, "qq", "tim", "QQChatRecord", "QQ", "QQChatRecord", K::kChat, true, 150, LoadQQCategory,
       QqRecordKind, nullptr, InstallQqChatSite},
      {1, "wechat-contacts", "", "WxAddr", "WxAddr", "WxAddr", K::kChat, true, 160,
       LoadWeChatContactsCategory, WxContactRecordKind},
      {2, "wechat", "weixin", "WxChatRecord", "Wx", "WxChatRecord", K::kChat, true, 170,
       LoadWeChatMessagesCategory, WxChatRecordKind, nullptr, InstallWeChatChatSite},
      {3, "calls", "call-history", "CallRecord", "CallRecord", "CallRecord", K::kRecords, false, 20,
       LoadCallHistoryCategory, CallRecordKind},
      {4, "contacts", "addressbook", "AddrBook", "AddrBook", "Contacts", K::kRecords, false, 10,
       LoadContactsCategory, ContactRecordKind},
      {5, "sms", "messages imessage", "ShortMessage", "ShortMessage", "ShortMessage", K::kRecords,
       false, 0, LoadMessagesCategory, MessageRecordKind},
      {6, "calendar", "", "Calendar", "Calendar", "Calendar", K::kRecords, false, 30,
       LoadCalendarCategory, CalendarRecordKind},
      {7, "safari", "", "Safari", "Safari", "SafariBookmarks", K::kRecords, false, 40,
       LoadSafariCategory, SafariRecordKind},
      {8, "notes", "", "Memo", "Memo", "Memo", K::kRecords, false, 50, LoadNotesCategory,
       NoteRecordKind},
      {9, "reminders", "", "Reminder", "Reminder", "Reminder", K::kRecords, false, 60,
       LoadRemindersCategory, ReminderRecordKind},
      {10, "whatsapp", "", "WhatsApp", "WhatsApp", "WhatsApp", K::kRecords, false, 70,
       LoadWhatsAppCategory, WhatsAppRecordKind},
      {11, "voicememos", "voice-memos", "VoiceMemo", "VoiceMemo", "VoiceMemo", K::kRecords, false,
       80, LoadVoiceMemosCategory, VoiceMemoRecordKind, ExportVoiceMemoFiles},
      {12, "photos", "", "Photo", "Photo", "Photo", K::kFiles, false, 90, LoadPhotosCategory,
       PhotoRecordKind, ExportPhotoFiles},
      {13, "videos", "", "Video", "Video", "Video", K::kFiles, false, 100, LoadVideosCategory,
       PhotoRecordKind, ExportPhotoFiles},
      {14, "note-attachments", "", "MemoAnnex", "MemoAnnex", "MemoAnnex", K::kFiles, false, 110,
       LoadNoteAttachmentsCategory, AttachmentRecordKind, ExportAttachmentFiles},
      {15, "message-attachments", "", "MessageAnnex", "MessageAnnex", "MessageAnnex", K::kFiles,
       false, 120, LoadMessageAttachmentsCategory, AttachmentRecordKind, ExportAttachmentFiles},
      {16, "wechat-files", "", "WxAnnex", "WxAnnex", "WxAnnex", K::kFiles, false, 130},
      {17, "whatsapp-files", "", "WhatsAppAnnex", "WhatsAppAnnex", "WhatsAppAnnex", K::kFiles,
       false, 140, LoadWhatsAppFilesCategory, AttachmentRecordKind, ExportAttachmentFiles},
  };
  // clang-format on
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

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool NamesMatch(const CategoryEntry& entry, const std::string& lower) {
  if (lower == entry.name) return true;
  std::string_view aliases = entry.aliases;
  while (!aliases.empty()) {
    const size_t space = aliases.find(' ');
    if (aliases.substr(0, space) == lower) return true;
    if (space == std::string_view::npos) break;
    aliases.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace

CategoryLabel CategoryEntry::Label() const {
  return {code, titleKey, appKey, fileKey, kind == CategoryKind::kChat};
}

const CategoryEntry* FindCategory(int code) {
  std::lock_guard<std::mutex> hold(TableLock());
  for (const CategoryEntry& entry : Table()) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

const CategoryEntry* FindCategoryByName(std::string_view name) {
  if (name.empty()) return nullptr;
  if (name.find_first_not_of("0123456789") == std::string_view::npos) {
    if (name.size() > 3) return nullptr;
    return FindCategory(static_cast<int>(TextToInt64(std::string(name).c_str())));
  }
  const std::string lower = Lower(name);
  std::lock_guard<std::mutex> hold(TableLock());
  for (const CategoryEntry& entry : Table()) {
    if (NamesMatch(entry, lower)) return &entry;
  }
  return nullptr;
}

std::vector<CategoryEntry> AllCategories() {
  std::lock_guard<std::mutex> hold(TableLock());
  return Table();
}

std::vector<CategoryEntry> CategoriesInDisplayOrder() {
  std::vector<CategoryEntry> entries = AllCategories();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CategoryEntry& a, const CategoryEntry& b) {
                     return a.displayOrder < b.displayOrder;
                   });
  return entries;
}

const char* CategoryNameOf(int code) {
  const CategoryEntry* entry = FindCategory(code);
  return entry ? entry->name : "unknown";
}

bool CategoryAvailable(int code) {
  const CategoryEntry* entry = FindCategory(code);
  return entry && entry->load;
}

bool IsMessagingAppCode(int code) {
  const CategoryEntry* entry = FindCategory(code);
  return entry && entry->messagingApp;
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
