// Domains: notes AppDomainGroup-group.com.apple.notes, messages MediaDomain below
// Library/SMS/Attachments/ (the rest of MediaDomain holds voice memos and other media, which are
// no message's attachments), WhatsApp the net.whatsapp domains. The extension classes are the
// historic ones plus what current phones write (HEIC pictures, CAF and M4A voice messages).
#include "sources/media/AttachmentDB.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "backup/FileListDB.h"
#include "core/Stop.h"
#include "report/RecordColumns.h"
#include "sources/voice/VoiceQueue.h"

namespace tarsen {
namespace {

struct AppFolder {
  int code;
  const char* domainPattern;
  // Text every relative path of the app's files holds; in an extracted folder the only filter.
  const char* pathMarker;
  bool markerInManifest;  // also required when the manifest's domain already selected the app
};
constexpr AppFolder kAppFolders[] = {
    {14, "%AppDomainGroup-group.com.apple.notes%", "group.com.apple.notes", false},
    {15, "%MediaDomain%", "SMS/Attachments/", true},
    {17, "%net.whatsapp%", "net.whatsapp", false},
};

struct ExtensionClass {
  int32_t mediaType;
  const char* words;
};
constexpr ExtensionClass kClasses[] = {
    {DBITEM_Attachment::kPicture,
     "jpg jpeg png bmp pic pic_thum pic_hd thumb video_thum heic heif gif webp"},
    {DBITEM_Attachment::kVideo, "avi mp4 mov mpg mkv mp4_temp m4v 3gp"},
    {DBITEM_Attachment::kVoice, "mp3 opus m4a caf amr"},
    {DBITEM_Attachment::kVoice, "aud"},
    {DBITEM_Attachment::kOther, "pdf xlsx record_thumb tmp dat doc docx pptx txt vcf"},
};
constexpr const char* kVoiceToConvert = "aud";
constexpr const char* kTopGroupKeys[] = {"AllFiles", "Picture", "Video", "Voice", "Other"};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const AppFolder* FolderOf(int code) {
  for (const AppFolder& folder : kAppFolders) {
    if (folder.code == code) return &folder;
  }
  return nullptr;
}

}  // namespace

int32_t ClassifyAttachmentExtension(const std::string& extension, int32_t& subKind) {
  const std::string lower = Lower(extension);
  subKind = 1;
  if (lower.empty()) return 0;
  for (const ExtensionClass& c : kClasses) {
    std::string_view words = c.words;
    while (!words.empty()) {
      const size_t space = words.find(' ');
      if (words.substr(0, space) == lower) {
        if (c.mediaType == DBITEM_Attachment::kPicture && lower == "png") {
          subKind = DBITEM_Attachment::kPng;
        }
        return c.mediaType;
      }
      if (space == std::string_view::npos) break;
      words.remove_prefix(space + 1);
    }
  }
  return 0;
}

CAttachmentDB::CAttachmentDB(CFileListDB* manifest, int code, LangLookup lang)
    : m_manifest(manifest), m_code(code), m_lang(std::move(lang)) {}

void CAttachmentDB::CreateTopGroups() {
  m_topGroups.clear();
  for (int32_t type = 0; type < 5; ++type) {
    auto* group = m_arena.Make<DBITEM_AttachmentFriend>();
    group->m_groupType = type;
    group->m_name = LangTextOr(m_lang, kTopGroupKeys[type]);
    m_topGroups.push_back(group);
  }
}

bool CAttachmentDB::Accepts(const DBITEM_FileList& record, bool plainFolder) const {
  const AppFolder* folder = FolderOf(m_code);
  if (!folder) return false;
  if (!plainFolder && !folder->markerInManifest) return true;
  return record.m_relativePath.find(folder->pathMarker) != std::string::npos;
}

int CAttachmentDB::Load(std::stop_token stop) {
  CreateTopGroups();
  const AppFolder* folder = FolderOf(m_code);
  if (!m_manifest || !folder) return 0;
  const bool plain = m_manifest->Mode() == CFileListDB::kModePlainFolder;
  ItemList records;
  const int found =
      m_manifest->FindBackupFileRecords(1, plain ? "" : folder->domainPattern, "", records);
  if (!plain && !found) {
    DeleteItems(records);
    return 0;
  }
  // Sorted by path, so that a run lists the files in the same order whatever the manifest's.
  std::vector<const DBITEM_FileList*> files;
  for (BaseItem* item : records) files.push_back(static_cast<const DBITEM_FileList*>(item));
  std::stable_sort(files.begin(), files.end(), [](const auto* a, const auto* b) {
    return a->m_relativePath < b->m_relativePath;
  });
  try {
    for (const DBITEM_FileList* record : files) {
      ThrowIfStopped(stop);
      if (!Accepts(*record, plain)) continue;
      const size_t slash = record->m_relativePath.find_last_of('/');
      const size_t dot = record->m_relativePath.find_last_of('.');
      if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) continue;
      int32_t subKind = 1;
      const int32_t type =
          ClassifyAttachmentExtension(record->m_relativePath.substr(dot + 1), subKind);
      if (type == 0) continue;
      Add(*record, type, subKind);
    }
  } catch (...) {
    DeleteItems(records);
    throw;
  }
  DeleteItems(records);
  const auto newestFirst = [](const BaseItem* a, const BaseItem* b) {
    return a->m_time > b->m_time;
  };
  for (DBITEM_AttachmentFriend* top : m_topGroups) {
    std::stable_sort(top->m_children.begin(), top->m_children.end(), newestFirst);
  }
  std::stable_sort(m_dayList.begin(), m_dayList.end(), newestFirst);
  return 1;
}

void CAttachmentDB::Add(const DBITEM_FileList& record, int32_t mediaType, int32_t subKind) {
  auto item = std::make_unique<DBITEM_Attachment>();
  static_cast<DBITEM_FileList&>(*item) = record;
  item->m_keyText = &item->m_fileId;
  item->m_displayText = &item->m_fileName;
  item->m_archive.clear();
  const size_t slash = item->m_relativePath.find_last_of("/\\");
  item->m_fileName =
      slash == std::string::npos ? item->m_relativePath : item->m_relativePath.substr(slash + 1);
  item->m_mediaType = mediaType;
  item->m_subKind = subKind;
  item->m_time = static_cast<double>(record.m_birth);
  item->m_wholeTime = static_cast<int32_t>(record.m_birth);
  DBITEM_Attachment* added = m_arena.Adopt(std::move(item));
  if (m_voiceQueueOf && mediaType == DBITEM_Attachment::kVoice &&
      Lower(added->m_fileName).ends_with(std::string(".") + kVoiceToConvert)) {
    if (!m_voiceQueue) m_voiceQueue = m_voiceQueueOf();
  }
  if (m_voiceQueue && mediaType == DBITEM_Attachment::kVoice &&
      Lower(added->m_fileName).ends_with(std::string(".") + kVoiceToConvert)) {
    // The export asks the queue for the WAV later; the record itself is never touched from the
    // converter's thread.
    m_voiceQueue->QueueVoiceAttachment(added->m_localPath);
  }
  Group(added);
}

std::string CAttachmentDB::ConvertedPath(const DBITEM_Attachment& item) const {
  if (!m_voiceQueue || item.m_mediaType != DBITEM_Attachment::kVoice) return std::string();
  return m_voiceQueue->ConvertedWav(item.m_localPath).string();
}

void CAttachmentDB::Group(DBITEM_Attachment* item) {
  m_items.push_back(item);
  const std::string day =
      item->m_wholeTime > 0 ? FormatRecordTime(item->m_wholeTime).substr(0, 10) : std::string();
  DBITEM_AttachmentFriend*& group = m_dayIndex[day];
  if (!group) {
    group = m_arena.Make<DBITEM_AttachmentFriend>();
    group->m_name = day;
    group->m_time = item->m_time;
    m_dayList.push_back(group);
    m_topGroups[0]->m_children.push_back(group);
  }
  const int32_t type = item->m_mediaType;
  if (group->m_lists[type].empty()) m_topGroups[type]->m_children.push_back(group);
  group->m_lists[0].push_back(item);
  group->m_lists[type].push_back(item);
  group->m_children.push_back(item);
  item->m_owner = group;
  for (DBITEM_AttachmentFriend* top : {m_topGroups[0], m_topGroups[type]}) {
    ++top->m_itemCount;
    ++top->m_counters[0];
    ++top->m_counters[item->m_subKind];
  }
  ++group->m_itemCount;
  ++group->m_counters[0];
  if (item->m_subKind == DBITEM_Attachment::kPng) ++group->m_counters[DBITEM_Attachment::kPng];
  if (type == DBITEM_Attachment::kPicture) ++group->m_counters[DBITEM_Attachment::kPicture];
}

}  // namespace tarsen
