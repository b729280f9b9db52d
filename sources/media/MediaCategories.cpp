// Photos and videos: Photos.sqlite of CameraRollDomain. Voice memos: Recordings.db of MediaDomain
// (older phones) and CloudRecordings.db of the Voice Memos app group (iOS 14 on), whichever the
// backup holds. Attachments: the app's files through the manifest index; the audit reads the
// app's own records through that app's loader, in a run of its own.
#include "sources/media/MediaCategories.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backup/FileListDB.h"
#include "core/Events.h"
#include "report/ExportWriter.h"
#include "report/SafeNames.h"
#include "sources/common/SourceKit.h"
#include "sources/media/AttachmentAudit.h"
#include "sources/media/AttachmentDB.h"
#include "sources/media/MediaCopy.h"
#include "sources/media/NoteVoiceDB.h"
#include "sources/media/PhotoDB.h"
#include "sources/notes/NoteItems.h"
#include "sources/notes/NotesCategories.h"
#include "sources/phone/MessageItems.h"
#include "sources/phone/PhoneCategories.h"
#include "sources/voice/VoiceQueue.h"
#include "sources/whatsapp/WhatsAppCategories.h"
#include "sources/whatsapp/WhatsAppDB.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordingsDomain = "MediaDomain";
constexpr const char* kRecordingsStore = "Recordings.db";
constexpr const char* kCloudRecordingsDomain = "AppDomainGroup-group.com.apple.VoiceMemos.shared";
constexpr const char* kCloudRecordingsStore = "CloudRecordings.db";
constexpr const char* kVoiceExtension = ".m4a";
// Copies take this share of the export's progress; the writer reports the rest.
constexpr double kCopyProgress = 98.0;

void ReportProgress(CCategoryHolder& holder, int percent) {
  if (holder.m_events) holder.m_events->Progress(percent);
}

struct MediaData : ICategoryData {
  std::unique_ptr<CPhotoDB> photos;
  std::vector<std::unique_ptr<CNoteVoiceDB>> recordings;
  std::unique_ptr<CAttachmentDB> attachments;
  std::optional<AttachmentAudit> audit;
  ItemList results;
  const ItemList& Results() const override { return results; }
  const AttachmentAudit* Audit() const override { return audit ? &*audit : nullptr; }
};

int LoadPhotoLibrary(CCategoryHolder& holder, bool videos) {
  auto data = std::make_unique<MediaData>();
  data->photos = std::make_unique<CPhotoDB>(holder.m_index, videos);
  ReportProgress(holder, 10);
  const AppDatabaseStatus status = OpenAppDatabase(
      holder, *data->photos, videos ? "videos" : "photos", "CameraRollDomain", "Photos.sqlite");
  if (status == AppDatabaseStatus::kLookupFailed) return 0;
  for (DBITEM_PhotoFriend* day : data->photos->DayGroups()) data->results.push_back(day);
  holder.m_data = std::move(data);
  ReportProgress(holder, 100);
  return 1;
}

// A run of another category on the same backup, for the records that name attachments.
std::unique_ptr<CCategoryHolder> RunOf(const CCategoryHolder& holder, int code) {
  auto run = std::make_unique<CCategoryHolder>();
  run->m_index = holder.m_index;
  run->m_code = code;
  run->m_folderText = holder.m_folderText;
  run->m_lang = holder.m_lang;
  run->m_stop = holder.m_stop;
  run->m_notesPassword = holder.m_notesPassword;
  return run;
}

// The other run's damage is this audit's too: its counts stand on what could be read.
void TakeWarnings(CCategoryHolder& holder, const CCategoryHolder& run) {
  for (LoadWarning warning : run.m_diagnostics.Warnings()) {
    holder.m_diagnostics.Report(std::move(warning));
  }
}

std::vector<NamedAttachment> NamedByMessages(CCategoryHolder& holder) {
  std::vector<NamedAttachment> named;
  auto run = RunOf(holder, 5);
  if (!LoadMessagesCategory(*run) || !run->m_data) return named;
  TakeWarnings(holder, *run);
  for (BaseItem* result : run->m_data->Results()) {
    const auto* conversation = dynamic_cast<const DBITEM_MsgFriend*>(result);
    if (!conversation) continue;
    for (const BaseItem* child : conversation->m_children) {
      const auto* message = dynamic_cast<const DBITEM_Message*>(child);
      if (!message) continue;
      for (const MessageAttachment& a : message->m_attachments) {
        // MMS parts of old phones name no file of their own.
        if (a.path.empty()) continue;
        named.push_back({a.name, conversation->m_name, a.path, {}, true});
      }
    }
  }
  return named;
}

std::vector<NamedAttachment> NamedByNotes(CCategoryHolder& holder) {
  std::vector<NamedAttachment> named;
  auto run = RunOf(holder, 8);
  if (!LoadNotesCategory(*run) || !run->m_data) return named;
  TakeWarnings(holder, *run);
  for (BaseItem* result : run->m_data->Results()) {
    const auto* note = dynamic_cast<const DBITEM_Note*>(result);
    if (!note) continue;
    for (const NoteAttachment& a : note->m_attachments) {
      // Tables, links and drawings are attachment rows without a file.
      if (a.fileName.empty() || a.identifier.empty()) continue;
      named.push_back({a.fileName, note->m_title, {}, a.identifier, true});
    }
  }
  return named;
}

void AddWhatsAppMedia(const CWhatsAppDB& db, std::vector<NamedAttachment>& named) {
  for (const DBITEM_WhatsAppMedia* media : db.MediaItems()) {
    if (!media->m_localPath.empty()) {
      const size_t slash = media->m_localPath.find_last_of('/');
      named.push_back(
          {slash == std::string::npos ? media->m_localPath : media->m_localPath.substr(slash + 1),
           media->m_chatJid,
           media->m_localPath,
           {},
           true});
    }
    // A thumbnail is the app's own file, but no attachment a user sent.
    if (!media->m_thumbnailPath.empty()) {
      named.push_back({{}, media->m_chatJid, media->m_thumbnailPath, {}, false});
    }
  }
}

std::vector<NamedAttachment> NamedByWhatsApp(CCategoryHolder& holder) {
  std::vector<NamedAttachment> named;
  if (const CWhatsAppDB* loaded = LoadedWhatsApp(holder)) {
    AddWhatsAppMedia(*loaded, named);
    return named;
  }
  auto run = RunOf(holder, 10);
  if (!LoadWhatsAppCategory(*run)) return named;
  TakeWarnings(holder, *run);
  if (const CWhatsAppDB* db = LoadedWhatsApp(*run)) AddWhatsAppMedia(*db, named);
  return named;
}

int LoadAttachments(CCategoryHolder& holder, int code) {
  auto data = std::make_unique<MediaData>();
  data->attachments = std::make_unique<CAttachmentDB>(holder.m_index, code, holder.m_lang);
  data->attachments->SetVoiceQueue([] { return &ProgramVoiceQueue(); });
  ReportProgress(holder, 10);
  if (!data->attachments->Load(holder.m_stop)) return 0;
  ReportProgress(holder, 60);
  std::vector<NamedAttachment> named;
  if (code == 14) named = NamedByNotes(holder);
  if (code == 15) named = NamedByMessages(holder);
  if (code == 17) named = NamedByWhatsApp(holder);
  data->audit = AuditAttachments(named, data->attachments->Items());
  for (DBITEM_AttachmentFriend* day : data->attachments->DayGroups()) {
    data->results.push_back(day);
  }
  holder.m_data = std::move(data);
  ReportProgress(holder, 100);
  return 1;
}

// One file to copy: from the stored copy into a folder below the export folder, under a name.
struct CopyJob {
  fs::path folder;
  std::string name;
  std::string source;
};

// Copies the jobs in order; progress follows the bytes. See the exporters' contract.
int RunCopies(CExportWriter& writer, const std::vector<CopyJob>& jobs) {
  uint64_t total = 0;
  for (const CopyJob& job : jobs) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(job.source, ec);
    if (!ec) total += size;
  }
  const double perByte = total > 0 ? kCopyProgress / static_cast<double>(total) : 0.0;
  IExportProgress* progress = writer.Progress();
  CMediaCopier copier(
      [&writer, perByte](uint64_t bytes) {
        writer.AddProgress(perByte * static_cast<double>(bytes));
      },
      [progress] { return progress && progress->StopRequested(); });
  int ok = 1;
  std::set<fs::path> made;
  for (const CopyJob& job : jobs) {
    if (!made.count(job.folder)) {
      std::error_code ec;
      fs::create_directories(job.folder, ec);
      if (ec) {
        writer.NoteFailure("cannot create " + job.folder.string() + ": " + ec.message());
        return 0;
      }
      made.insert(job.folder);
    }
    const fs::path target = job.folder / job.name;
    std::string error;
    switch (copier.Copy(job.source, target, error)) {
      case CopyStatus::kCopied:
        writer.NoteWritten(target);
        break;
      case CopyStatus::kTargetExists:
        writer.NoteSkipped(target);
        break;
      case CopyStatus::kStopped:
        writer.NoteFailure("the export was stopped");
        return 0;
      case CopyStatus::kFailed:
        writer.NoteFailure(error);
        ok = 0;
        break;
    }
  }
  return ok;
}

// The folder of a day group: its name (a date, "" for files without one) made safe.
fs::path DayFolder(const CExportWriter& writer, const std::string& day) {
  std::string name = day;
  for (char& c : name) {
    if (c == ':') c = '-';
  }
  return writer.ExportFolder() / SanitizeFileName(name);
}

// The ticked records of `selection`, each once, in the order the selection lists them: a group
// stands for its ticked records (a top group for those of its day groups' `list`).
template <typename Item, typename Group>
std::vector<const Item*> TickedItems(const ItemList& selection, size_t list) {
  std::vector<const Item*> items;
  std::set<const Item*> seen;
  const auto take = [&](const BaseItem* record) {
    const auto* item = dynamic_cast<const Item*>(record);
    if (item && item->m_selected && seen.insert(item).second) items.push_back(item);
  };
  const auto takeGroup = [&](const Group& group) {
    for (const BaseItem* record : group.m_lists[list]) take(record);
  };
  for (const BaseItem* record : selection) {
    if (const auto* group = dynamic_cast<const Group*>(record)) {
      const bool top = !group->m_children.empty() &&
                       dynamic_cast<const Group*>(group->m_children.front()) != nullptr;
      if (top) {
        for (const BaseItem* day : group->m_children) takeGroup(static_cast<const Group&>(*day));
      } else {
        takeGroup(*group);
      }
    } else {
      take(record);
    }
  }
  return items;
}

}  // namespace

int LoadVoiceMemosCategory(CCategoryHolder& holder) {
  auto data = std::make_unique<MediaData>();
  ReportProgress(holder, 10);
  // Phones that moved to the newer store may keep the old one too; both are listed.
  const std::pair<const char*, const char*> stores[] = {
      {kCloudRecordingsDomain, kCloudRecordingsStore}, {kRecordingsDomain, kRecordingsStore}};
  for (const auto& [domain, file] : stores) {
    auto db = std::make_unique<CNoteVoiceDB>(holder.m_index);
    const AppDatabaseStatus status = OpenAppDatabase(holder, *db, "voicememos", domain, file);
    if (status == AppDatabaseStatus::kLookupFailed) return 0;
    if (status != AppDatabaseStatus::kOpened) continue;
    for (DBITEM_NoteVoice* recording : db->Recordings()) data->results.push_back(recording);
    data->recordings.push_back(std::move(db));
  }
  holder.m_data = std::move(data);
  ReportProgress(holder, 100);
  return 1;
}

int LoadPhotosCategory(CCategoryHolder& holder) { return LoadPhotoLibrary(holder, false); }
int LoadVideosCategory(CCategoryHolder& holder) { return LoadPhotoLibrary(holder, true); }
int LoadNoteAttachmentsCategory(CCategoryHolder& holder) { return LoadAttachments(holder, 14); }
int LoadMessageAttachmentsCategory(CCategoryHolder& holder) { return LoadAttachments(holder, 15); }
int LoadWhatsAppFilesCategory(CCategoryHolder& holder) { return LoadAttachments(holder, 17); }

int ExportPhotoFiles(CExportWriter& writer, CCategoryHolder&, const ItemList& selection) {
  std::vector<CopyJob> jobs;
  for (const DBITEM_PhotoItem* item :
       TickedItems<DBITEM_PhotoItem, DBITEM_PhotoFriend>(selection, DBITEM_PhotoFriend::kAll)) {
    if (item->m_localPath.empty()) continue;
    const std::string day = item->m_owner ? item->m_owner->m_name : std::string();
    jobs.push_back({DayFolder(writer, day), SafeMediaName(item->m_fileName), item->m_localPath});
  }
  return RunCopies(writer, jobs);
}

int ExportVoiceMemoFiles(CExportWriter& writer, CCategoryHolder&, const ItemList& selection) {
  std::vector<CopyJob> jobs;
  std::set<const DBITEM_NoteVoice*> seen;
  for (const BaseItem* record : selection) {
    const auto* recording = dynamic_cast<const DBITEM_NoteVoice*>(record);
    if (!recording || !recording->m_selected || recording->m_localPath.empty()) continue;
    if (!seen.insert(recording).second) continue;
    // Named after its label, or after its file when it has none; the stored file's own
    // extension is kept (newer phones also write other formats than M4A).
    std::string stem = recording->m_label;
    std::string extension = kVoiceExtension;
    const std::string stored = fs::path(recording->m_localPath).filename().string();
    const std::string recorded = fs::path(recording->m_path).filename().string();
    const size_t dot = recorded.find_last_of('.');
    if (dot != std::string::npos && dot > 0 && recorded.size() - dot <= 6) {
      extension = recorded.substr(dot);
    }
    if (stem.empty()) stem = dot == std::string::npos ? recorded : recorded.substr(0, dot);
    if (stem.empty()) stem = stored;
    jobs.push_back({writer.ExportFolder(), SafeMediaName(stem, extension), recording->m_localPath});
  }
  return RunCopies(writer, jobs);
}

int ExportAttachmentFiles(CExportWriter& writer, CCategoryHolder& holder,
                          const ItemList& selection) {
  const auto* data = dynamic_cast<const MediaData*>(holder.m_data.get());
  const CAttachmentDB* source = data ? data->attachments.get() : nullptr;
  std::vector<CopyJob> jobs;
  for (const DBITEM_Attachment* item :
       TickedItems<DBITEM_Attachment, DBITEM_AttachmentFriend>(selection, 0)) {
    if (item->m_localPath.empty()) continue;
    const std::string day = item->m_owner ? item->m_owner->m_name : std::string();
    std::string name = item->m_fileName;
    std::string from = item->m_localPath;
    // A voice note the converter turned into WAV is exported as that WAV.
    const std::string wav = source ? source->ConvertedPath(*item) : std::string();
    std::error_code ec;
    if (!wav.empty() && fs::is_regular_file(wav, ec)) {
      from = wav;
      const size_t dot = name.find_last_of('.');
      name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".wav";
    }
    jobs.push_back({DayFolder(writer, day), SafeMediaName(name), from});
  }
  return RunCopies(writer, jobs);
}

}  // namespace tarsen
