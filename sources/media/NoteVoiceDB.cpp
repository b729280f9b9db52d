// ZRECORDING keeps a full device path in ZPATH (/var/mobile/Media/Recordings/20150101 120000.m4a);
// ZCLOUDRECORDING keeps the file's name below the store's folder, the title the app shows in
// ZENCRYPTEDTITLE (in plain text despite the name) and, while a memo waits in "Recently
// Deleted", ZEVICTIONDATE. Facts from the public Voice Memos parsers; columns are read by name.
#include "sources/media/NoteVoiceDB.h"

#include <memory>

#include "backup/FileListDB.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "sources/common/SourceKit.h"

namespace tarsen {
namespace {

constexpr const char* kCloudTable = "ZCLOUDRECORDING";  // CloudRecordings.db, iOS 14 and later
constexpr const char* kOldTable = "ZRECORDING";         // Recordings.db
constexpr const char* kAnyMediaDomain = "%MediaDomain%";
constexpr const char* kVoiceMemosDomain = "%group.com.apple.VoiceMemos%";

std::string Text(CppSQLite3Query& query, const char* name) {
  const int index = query.FieldIndex(name);
  if (index < 0) return std::string();
  const char* text = query.FieldText(index);
  return text ? SanitizeUtf8(text) : std::string();
}

bool Present(CppSQLite3Query& query, const char* name) {
  const int index = query.FieldIndex(name);
  return index >= 0 && query.FieldText(index) != nullptr;
}

}  // namespace

CNoteVoiceDB::CNoteVoiceDB(CFileListDB* manifest) : m_manifest(manifest) {}

CNoteVoiceDB::~CNoteVoiceDB() = default;

std::string CNoteVoiceDB::GetTableName(int index) {
  return index == kTableRecording ? m_table : std::string();
}

int CNoteVoiceDB::Open(const std::string& path, int mode) {
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != 0) return 1;
  if (!CTableColumns(*m_db, kCloudTable).Empty()) {
    m_table = kCloudTable;
    m_domainPattern = kVoiceMemosDomain;
  } else if (!CTableColumns(*m_db, kOldTable).Empty()) {
    m_table = kOldTable;
    m_domainPattern = kAnyMediaDomain;
  } else {
    NoteFailure(kOldTable, "the recordings store has no recordings table");
    return 1;
  }
  ItemList rows;
  LoadTable(kTableRecording, rows);
  for (BaseItem* row : rows) m_recordings.push_back(static_cast<DBITEM_NoteVoice*>(row));
  return 1;
}

void CNoteVoiceDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (kind != kTableRecording) {
    CDbSqlite::ParseRow(kind, out, query);
    return;
  }
  ThrowIfStopped(m_stop);
  auto recording = std::make_unique<DBITEM_NoteVoice>();
  recording->m_pk = static_cast<int32_t>(TextToInt64(query.FieldText(query.FieldIndex("Z_PK"))));
  const std::string date = Text(query, "ZDATE");
  recording->m_date = static_cast<int64_t>(std::atof(date.c_str()));
  recording->m_duration = std::atof(Text(query, "ZDURATION").c_str());
  recording->m_label = Text(query, "ZCUSTOMLABEL");
  if (recording->m_label.empty()) recording->m_label = Text(query, "ZENCRYPTEDTITLE");
  if (!date.empty()) recording->m_time = AppleSecondsToUnix(std::atof(date.c_str()));
  // A memo the user deleted stays in "Recently Deleted" until its eviction date.
  recording->m_deleted = Present(query, "ZEVICTIONDATE") ? 1 : 0;
  recording->m_path = Text(query, "ZPATH");

  // The stored file is found by its name: the device path of old stores means nothing in a
  // backup, and a newer store's name lies below a folder of its own.
  size_t cut = recording->m_path.find_last_of('/');
  if (cut == std::string::npos) cut = recording->m_path.find_last_of('\\');
  const std::string fileName =
      cut == std::string::npos && m_table == kOldTable
          ? std::string()
          : recording->m_path.substr(cut == std::string::npos ? 0 : cut + 1);
  if (m_manifest && !fileName.empty()) {
    ItemList records;
    m_manifest->FindBackupFileRecords(1, m_domainPattern, "/" + fileName, records);
    if (!records.empty()) {
      const auto* record = static_cast<const DBITEM_FileList*>(records.front());
      recording->m_localPath = record->m_localPath;
      recording->m_size = record->m_size;
    }
    DeleteItems(records);
  }
  out = m_arena.Adopt(std::move(recording));
}

}  // namespace tarsen
