// The file categories end to end on generated backups: photos and videos of both library
// generations grouped by day, voice memos of both stores, attachment folders classified and
// audited against the records that name them, and the copies: streamed, never replacing a file,
// never leaving the chosen folder whatever the backup names.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/FileListDB.h"
#include "core/Events.h"
#include "pipeline/CategoryTable.h"
#include "pipeline/ExportDriver.h"
#include "report/ExportWriter.h"
#include "sources/media/AttachmentAudit.h"
#include "sources/media/AttachmentDB.h"
#include "sources/media/MediaCategories.h"
#include "sources/media/MediaCopy.h"
#include "sources/media/MediaItems.h"
#include "sources/voice/VoiceQueue.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/MediaFixture.h"
#include "tools/fixtures/NoteStoreFixture.h"
#include "tools/fixtures/SmsFixture.h"
#include "tools/fixtures/WhatsAppFixture.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

struct OpenedBackup {
  explicit OpenedBackup(const fs::path& folder) {
    opened = index.Open(folder.string(), 0) == 1;
    holder.m_index = &index;
    holder.m_folderText = folder.string();
  }
  CFileListDB index;
  CCategoryHolder holder;
  bool opened = false;
};

// Every file below `folder`, relative, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      out[entry.path().lexically_relative(folder).string()] = fixtures::ReadFileBytes(entry.path());
    }
  }
  return out;
}

// Exports every record of the loaded category into `out`, ticked as the command line ticks them.
ExportResult ExportAll(CCategoryHolder& holder, int code, const fs::path& out) {
  ItemList selection;
  for (BaseItem* result : holder.m_data->Results()) {
    result->m_selected = 1;
    selection.push_back(result);
    if (auto* group = dynamic_cast<FriendItem*>(result)) {
      for (BaseItem* child : group->m_children) child->m_selected = 1;
    }
  }
  RecordExportRequest request;
  request.code = code;
  request.holder = &holder;
  request.selection = selection;
  request.folder = out;
  request.deviceName = "Phone";
  return RunRecordExport(request);
}

std::vector<std::string> NamesOf(const FriendItem& group) {
  std::vector<std::string> names;
  for (const BaseItem* child : group.m_children)
    names.push_back(child->m_displayText ? *child->m_displayText : "");
  return names;
}

TEST(PhotoCategories, BothLibraryGenerationsGroupByDayAndExport) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  setenv("TZ", "UTC", 1);
  tzset();
  const std::pair<const char*, fixtures::PhotoLibrary> kLibraries[] = {
      {"ZGENERICASSET (iOS 6 to 13)", fixtures::PhotoLibrary::kGenericAsset},
      {"ZASSET (iOS 14 on)", fixtures::PhotoLibrary::kAsset}};
  for (const auto& [what, library] : kLibraries) {
    SCOPED_TRACE(what);
    fixtures::TempDir work;
    const fs::path db = fixtures::BuildPhotosDb(work.path(), library);
    const fs::path backup =
        fixtures::BuildManifestDbBackup(work.path() / "backup", fixtures::CameraRollFiles(db));

    OpenedBackup photos(backup);
    ASSERT_TRUE(photos.opened);
    photos.holder.m_code = 12;
    ASSERT_EQ(LoadPhotosCategory(photos.holder), 1);
    std::map<std::string, std::vector<std::string>> days;
    std::map<std::string, int> deleted;
    for (BaseItem* result : photos.holder.m_data->Results()) {
      const auto& day = dynamic_cast<const DBITEM_PhotoFriend&>(*result);
      days[day.m_name] = NamesOf(day);
      for (const BaseItem* child : day.m_children)
        deleted[*child->m_displayText] = child->m_deleted;
    }
    // IMG_0005.JPG has no file in the backup; the .MOV and .mov rows are videos by their kind;
    // the thumbnail and the video still are no photos; IMG_0099.JPG has no row.
    const std::map<std::string, std::vector<std::string>> kDays = {
        {"2020-05-01", {"IMG_0001.JPG"}},
        {"2020-05-02", {"IMG_0006.HEIC"}},
        {"", {"IMG_0004.PNG"}},
        {"2020-05-20", {"IMG_0099.JPG"}}};
    EXPECT_EQ(days, kDays);
    EXPECT_EQ(deleted["IMG_0001.JPG"], 0);
    EXPECT_EQ(deleted["IMG_0006.HEIC"], 1) << "in Recently Deleted";
    EXPECT_EQ(deleted["IMG_0099.JPG"], 1) << "no library row";

    OpenedBackup videos(backup);
    videos.holder.m_code = 13;
    ASSERT_EQ(LoadVideosCategory(videos.holder), 1);
    std::vector<std::string> videoNames;
    for (BaseItem* result : videos.holder.m_data->Results()) {
      for (const BaseItem* child : static_cast<FriendItem*>(result)->m_children) {
        videoNames.push_back(*child->m_displayText);
      }
    }
    std::sort(videoNames.begin(), videoNames.end());
    EXPECT_EQ(videoNames, (std::vector<std::string>{"IMG_0002.MOV", "IMG_0003.mov"}));

    fixtures::TempDir out;
    const ExportResult first = ExportAll(photos.holder, 12, out.path());
    ASSERT_EQ(first.ok, 1) << first.error;
    const std::map<std::string, std::string> written = FilesBelow(first.output);
    const std::map<std::string, std::string> kWritten = {
        {"2020-05-01/IMG_0001.JPG", "media IMG_0001.JPG"},
        {"2020-05-02/IMG_0006.HEIC", "media IMG_0006.HEIC"},
        {"_/IMG_0004.PNG", "media IMG_0004.PNG"},
        {"2020-05-20/IMG_0099.JPG", "restored"}};
    EXPECT_EQ(written, kWritten);
  }
}

TEST(PhotoCategories, TopGroupsSeparateCameraFromRestoredDays) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir work;
  const fs::path db = fixtures::BuildPhotosDb(work.path(), fixtures::PhotoLibrary::kAsset);
  const fs::path backup =
      fixtures::BuildManifestDbBackup(work.path() / "backup", fixtures::CameraRollFiles(db));
  OpenedBackup photos(backup);
  photos.holder.m_code = 12;
  ASSERT_EQ(LoadPhotosCategory(photos.holder), 1);
  // The day groups are the results; their top groups hang off the first one's owner chain only
  // through the source, so count through the day groups' deleted flags instead.
  int restoredDays = 0, cameraDays = 0;
  for (BaseItem* result : photos.holder.m_data->Results()) {
    const auto& day = static_cast<const DBITEM_PhotoFriend&>(*result);
    if (day.m_deleted) ++restoredDays;
    if (!day.m_lists[DBITEM_PhotoFriend::kCamera].empty()) ++cameraDays;
  }
  EXPECT_EQ(restoredDays, 2);  // 2020-05-02 (trashed) and 2020-05-20 (no row)
  EXPECT_EQ(cameraDays, 2);    // 2020-05-01 and the day without capture text
}

TEST(VoiceMemoCategory, BothStoresListAndExportUnderLabels) {
  const std::pair<const char*, fixtures::RecordingsStore> kStores[] = {
      {"Recordings.db", fixtures::RecordingsStore::kRecordings},
      {"CloudRecordings.db", fixtures::RecordingsStore::kCloudRecordings}};
  for (const auto& [what, store] : kStores) {
    SCOPED_TRACE(what);
    fixtures::TempDir work;
    const fs::path backup = fixtures::BuildManifestDbBackup(
        work.path() / "backup", fixtures::VoiceMemoFiles(work.path(), store));
    OpenedBackup memos(backup);
    memos.holder.m_code = 11;
    ASSERT_EQ(LoadVoiceMemosCategory(memos.holder), 1);
    const ItemList& results = memos.holder.m_data->Results();
    ASSERT_EQ(results.size(), 3u);
    for (const BaseItem* result : results) {
      const auto& memo = static_cast<const DBITEM_NoteVoice&>(*result);
      EXPECT_FALSE(memo.m_localPath.empty()) << memo.m_path;
      EXPECT_DOUBLE_EQ(memo.m_duration, 12.5);
    }
    EXPECT_EQ(results[1]->m_deleted, store == fixtures::RecordingsStore::kCloudRecordings ? 1 : 0)
        << "a memo with an eviction date waits in Recently Deleted";

    fixtures::TempDir out;
    const ExportResult result = ExportAll(memos.holder, 11, out.path());
    ASSERT_EQ(result.ok, 1) << result.error;
    // The second "Meeting" finds the first one's file and is left out; "../../x" stays inside.
    EXPECT_EQ(
        FilesBelow(result.output),
        (std::map<std::string, std::string>{{"Meeting.m4a", "audio 1"}, {"....x.m4a", "audio 3"}}));
    EXPECT_EQ(result.skipped, 1);
    EXPECT_TRUE(FilesBelow(out.path()).size() == 2) << "nothing lands outside the export";
  }
}

TEST(AttachmentClasses, ExtensionsClassifyOrSkip) {
  struct Case {
    const char* what;
    const char* extension;
    int32_t type;
    int32_t subKind;
  };
  const Case kCases[] = {
      {"upper-case picture", "JPG", DBITEM_Attachment::kPicture, 1},
      {"png is sub-kind 5", "png", DBITEM_Attachment::kPicture, DBITEM_Attachment::kPng},
      {"current phones' pictures", "HEIC", DBITEM_Attachment::kPicture, 1},
      {"video", "MOV", DBITEM_Attachment::kVideo, 1},
      {"WeChat voice", "aud", DBITEM_Attachment::kVoice, 1},
      {"iMessage audio", "caf", DBITEM_Attachment::kVoice, 1},
      {"document", "pdf", DBITEM_Attachment::kOther, 1},
      {"archive.tar.gz: gz is no class", "gz", 0, 1},
      {"no extension", "", 0, 1},
      {"a word's prefix is no match", "jp", 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    int32_t subKind = 0;
    EXPECT_EQ(ClassifyAttachmentExtension(c.extension, subKind), c.type);
    EXPECT_EQ(subKind, c.subKind);
  }
}

fixtures::BackupFile FileOf(const std::string& domain, const std::string& path,
                            const std::string& bytes, int64_t birth = 1589976000) {
  fixtures::BackupFile file;
  file.domain = domain;
  file.relativePath = path;
  file.bytes = bytes;
  file.birth = birth;
  return file;
}

TEST(AttachmentCategories, MessageAttachmentsAreListedAuditedAndExported) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  setenv("TZ", "UTC", 1);
  tzset();
  fixtures::TempDir work;
  const fs::path backup = fixtures::BuildMessageAttachmentBackup(work.path());
  OpenedBackup run(backup);
  run.holder.m_code = 15;
  ASSERT_EQ(LoadMessageAttachmentsCategory(run.holder), 1);

  std::map<std::string, int> kinds;
  for (BaseItem* result : run.holder.m_data->Results()) {
    for (const BaseItem* child : static_cast<FriendItem*>(result)->m_children) {
      const auto& file = static_cast<const DBITEM_Attachment&>(*child);
      kinds[file.m_fileName] = file.m_mediaType * 10 + file.m_subKind;
    }
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"IMG.JPG", 11}, {"photo.png", 15}}));

  const AttachmentAudit* audit = run.holder.m_data->Audit();
  ASSERT_NE(audit, nullptr);
  EXPECT_EQ(audit->found, 1);
  EXPECT_EQ(audit->missing, 1);
  EXPECT_EQ(audit->unnamed, 1);  // photo.png
  ASSERT_EQ(audit->missingList.size(), 1u);
  EXPECT_EQ(audit->missingList[0].name, "gone.png");
  EXPECT_EQ(audit->missingList[0].path, "~/Library/SMS/Attachments/0b/11/A2/gone.png");

  fixtures::TempDir out;
  const ExportResult result = ExportAll(run.holder, 15, out.path());
  ASSERT_EQ(result.ok, 1) << result.error;
  EXPECT_EQ(FilesBelow(result.output),
            (std::map<std::string, std::string>{{"2020-05-20/IMG.JPG", "jpeg"},
                                                {"2020-05-20/photo.png", "png"}}));
}

TEST(AttachmentCategories, NoteAndWhatsAppAuditsMatchTheirRecords) {
  TARSEN_SKIP_WITHOUT_SHARED_SCHEMAS();
  fixtures::TempDir work;
  const fixtures::NoteStoreFixture notes =
      fixtures::BuildNoteStoreDb(work.path(), fixtures::NoteStoreSchema::kIos17, false);
  fs::create_directories(work.path() / "wa");
  const fixtures::WhatsAppFixture wa = fixtures::BuildWhatsAppDb(work.path() / "wa");
  const std::string notesDomain = "AppDomainGroup-group.com.apple.notes";
  const std::string waDomain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
  std::vector<fixtures::BackupFile> files = {
      FileOf(notesDomain, "NoteStore.sqlite", ""),
      FileOf(notesDomain, "Accounts/LocalAccount/Media/" + notes.attachmentMedia + "/IMG_0001.jpeg",
             "note jpeg"),
      FileOf(notesDomain, "Accounts/LocalAccount/Media/OTHER-ID/left.png", "left behind"),
      FileOf(waDomain, "ChatStorage.sqlite", ""),
      FileOf(waDomain, "Message/Media/4915100000001@s.whatsapp.net/a/b/picture.jpg", "wa jpeg"),
  };
  files[0].bytes.clear();
  files[0].source = notes.path;
  files[3].bytes.clear();
  files[3].source = wa.db;
  const fs::path backup = fixtures::BuildManifestDbBackup(work.path() / "backup", files);

  struct Case {
    const char* what;
    int code;
    int (*load)(CCategoryHolder&);
    int found, missing, unnamed;
  };
  const Case kCases[] = {
      {"notes", 14, LoadNoteAttachmentsCategory, 1, 0, 1},
      {"WhatsApp", 17, LoadWhatsAppFilesCategory, 1, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    OpenedBackup run(backup);
    run.holder.m_code = c.code;
    ASSERT_EQ(c.load(run.holder), 1);
    const AttachmentAudit* audit = run.holder.m_data->Audit();
    ASSERT_NE(audit, nullptr);
    EXPECT_EQ(audit->found, c.found);
    EXPECT_EQ(audit->missing, c.missing);
    EXPECT_EQ(audit->unnamed, c.unnamed);
  }
}

TEST(AttachmentCategories, AudVoiceFilesGoToTheVoiceQueue) {
  fixtures::TempDir work;
  const std::string domain = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
  const fs::path backup = fixtures::BuildManifestDbBackup(
      work.path() / "backup", {FileOf(domain, "Message/Media/x/note.aud", "silk bytes"),
                               FileOf(domain, "Message/Media/x/song.mp3", "mp3 bytes")});
  CFileListDB index;
  ASSERT_EQ(index.Open(backup.string(), 0), 1);
  std::vector<std::string> converted;
  CVoiceQueue queue(work.path() / "cache",
                    [&](const fs::path& input, const fs::path& output, VoiceDecodeReport*) {
                      converted.push_back(input.string());
                      fixtures::WriteFileBytes(output, "RIFF");
                      return 1;
                    });
  CAttachmentDB files(&index, 17);
  files.SetVoiceQueue([&] { return &queue; });
  ASSERT_EQ(files.Load(), 1);
  queue.WaitForDrain();
  ASSERT_EQ(converted.size(), 1u) << "only the .aud file is converted";
  for (const DBITEM_Attachment* item : files.Items()) {
    SCOPED_TRACE(item->m_fileName);
    EXPECT_EQ(item->m_mediaType, DBITEM_Attachment::kVoice);
    EXPECT_EQ(files.ConvertedPath(*item).empty(), item->m_fileName != "note.aud");
  }
}

TEST(MediaCopy, HostileNamesStayInsideAndKeepTheirExtension) {
  struct Case {
    const char* what;
    std::string name;
    std::string extension;
    std::string expected;
  };
  const Case kCases[] = {
      {"climbing label", "../../x", ".m4a", "....x.m4a"},
      {"separator in a name", "a/b.jpg", "", "ab.jpg"},
      {"empty label", "", ".m4a", "_.m4a"},
      {"dot name", "..", "", "_"},
      {"300-byte name keeps its extension", std::string(300, 'n') + ".jpg", "",
       std::string(251, 'n') + ".jpg"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string safe = SafeMediaName(c.name, c.extension);
    EXPECT_EQ(safe, c.expected);
    EXPECT_LE(safe.size(), 255u);
    EXPECT_EQ(safe.find('/'), std::string::npos);
  }
}

TEST(MediaCopy, StreamsNeverReplacesAndNamesTheFileThatFailed) {
  fixtures::TempDir work;
  const fs::path source = work.path() / "big.mov";
  std::string bytes(20u << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  fixtures::WriteFileBytes(source, bytes);
  uint64_t reported = 0;
  int steps = 0;
  CMediaCopier copier([&](uint64_t n) {
    reported += n;
    ++steps;
  });
  std::string error;
  EXPECT_EQ(copier.Copy(source, work.path() / "copy.mov", error), CopyStatus::kCopied) << error;
  EXPECT_EQ(fixtures::ReadFileBytes(work.path() / "copy.mov"), bytes);
  EXPECT_EQ(reported, bytes.size());
  EXPECT_GT(steps, 1) << "progress moves while one large file is copied";

  fixtures::WriteFileBytes(work.path() / "kept.mov", "earlier");
  EXPECT_EQ(copier.Copy(source, work.path() / "kept.mov", error), CopyStatus::kTargetExists);
  EXPECT_EQ(fixtures::ReadFileBytes(work.path() / "kept.mov"), "earlier");
  EXPECT_EQ(copier.Skipped(), 1);

  // A link planted at the target's name is not followed.
  fs::create_symlink(work.path() / "elsewhere", work.path() / "link.mov");
  EXPECT_EQ(copier.Copy(source, work.path() / "link.mov", error), CopyStatus::kTargetExists);
  EXPECT_FALSE(fs::exists(work.path() / "elsewhere"));

  EXPECT_EQ(copier.Copy(work.path() / "missing.mov", work.path() / "m.mov", error),
            CopyStatus::kFailed);
  EXPECT_NE(error.find("missing.mov"), std::string::npos) << error;

  int stopAfter = 1;
  CMediaCopier stopping({}, [&] { return stopAfter-- <= 0; });
  EXPECT_EQ(stopping.Copy(source, work.path() / "stopped.mov", error), CopyStatus::kStopped);
  EXPECT_FALSE(fs::exists(work.path() / "stopped.mov")) << "a partial copy is removed";
}

}  // namespace
}  // namespace tarsen
