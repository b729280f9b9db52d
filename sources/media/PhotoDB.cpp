// Photos.sqlite of CameraRollDomain (Media/PhotoData/Photos.sqlite). ZADDITIONALASSETATTRIBUTES
// keeps the original name, size, dimensions and the camera's time text of each asset; the asset
// table (ZGENERICASSET up to iOS 13, ZASSET from iOS 14, as the public Photos.sqlite parsers
// document) keeps where the file lies (ZDIRECTORY, ZFILENAME), its kind and whether it is in
// "Recently Deleted". Columns are read by name, so each generation is read as it is.
#include "sources/media/PhotoDB.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "backup/FileListDB.h"
#include "core/Stop.h"
#include "core/TextConv.h"
#include "report/RecordColumns.h"
#include "sources/common/SourceKit.h"

namespace tarsen {
namespace {

constexpr const char* kAttributesTable = "ZADDITIONALASSETATTRIBUTES";
constexpr const char* kAssetTable = "ZASSET";                // iOS 14 and later
constexpr const char* kGenericAssetTable = "ZGENERICASSET";  // iOS 6 to 13
constexpr const char* kCameraRollDomain = "CameraRollDomain";
// Phones before the asset table kept every camera file in one folder.
constexpr const char* kMediaFolder = "Media/DCIM/100APPLE/";
constexpr const char* kCameraFolder = "Media/DCIM/";
constexpr const char* kThumbnailFolder = "Media/PhotoData/Thumbnails/V2/";
constexpr const char* kMetadataFolder = "Media/PhotoData/Metadata/";
// ZKIND of the asset table: 1 a video.
constexpr int64_t kKindVideo = 1;
// ZTRASHEDSTATE: 1 while the asset waits in "Recently Deleted".
constexpr int64_t kTrashed = 1;
constexpr const char* kNameKeys[2][3] = {{"AllPhoto", "Camera", "Restored"},
                                         {"AllPVideo", "Camera", "OtherVideo"}};

struct ExtraExtension {
  const char* extension;
  int32_t mediaType;
};
// Photos: the camera's formats of every generation (HEIC and PNG screenshots on current phones).
constexpr ExtraExtension kPhotoExtensions[] = {
    {".jpg", DBITEM_PhotoItem::kPhoto},  {".jpeg", DBITEM_PhotoItem::kPhoto},
    {".heic", DBITEM_PhotoItem::kPhoto}, {".png", DBITEM_PhotoItem::kPhoto},
    {".tiff", DBITEM_PhotoItem::kPhoto}, {".bmp", DBITEM_PhotoItem::kPhoto},
    {".tga", DBITEM_PhotoItem::kPhoto},  {".gif", DBITEM_PhotoItem::kPhoto}};
constexpr ExtraExtension kVideoExtensions[] = {{".mov", DBITEM_PhotoItem::kVideo},
                                               {".avi", DBITEM_PhotoItem::kOtherVideo},
                                               {".mp4", DBITEM_PhotoItem::kOtherVideo}};

std::string Text(CppSQLite3Query& query, const char* name) {
  const int index = query.FieldIndex(name);
  if (index < 0) return std::string();
  const char* text = query.FieldText(index);
  return text ? SanitizeUtf8(text) : std::string();
}

int64_t Int(CppSQLite3Query& query, const char* name) {
  const int index = query.FieldIndex(name);
  return index < 0 ? 0 : TextToInt64(query.FieldText(index));
}

bool IsNull(CppSQLite3Query& query, const char* name) {
  const int index = query.FieldIndex(name);
  return index < 0 || query.FieldText(index) == nullptr;
}

bool EndsWithNoCase(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    const char a = text[text.size() - suffix.size() + i];
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(suffix[i])) return false;
  }
  return true;
}

// Without an asset kind, a library name tells a video by its extension.
bool HasVideoExtension(const std::string& name) {
  return EndsWithNoCase(name, ".mov") || EndsWithNoCase(name, ".mp4") ||
         EndsWithNoCase(name, ".m4v");
}

// The camera writes "YYYY:MM:DD hh:mm:ss"; the day part is shown with dashes.
std::string CaptureTextOf(std::string exif) {
  int turned = 0;
  for (char& c : exif) {
    if (c == ':' && turned < 2) {
      c = '-';
      ++turned;
    }
  }
  return exif;
}

// SQL LIKE takes "%" and "_" as wildcards; a name holding them still matches itself.
std::string LikeLiteral(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '%' ? '_' : c);
  return out;
}

}  // namespace

double ParseLocalDayTime(const std::string& text) {
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day,
                                 &hour, &minute, &second);
  if (fields != 6) {
    hour = minute = second = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3) return 0;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  const time_t t = std::mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<double>(t);
}

CPhotoDB::CPhotoDB(CFileListDB* manifest, bool videos) : m_manifest(manifest), m_videos(videos) {}

CPhotoDB::~CPhotoDB() = default;

std::string CPhotoDB::GetTableName(int index) {
  return index == kTableAttributes ? kAttributesTable : std::string();
}

void CPhotoDB::CreateTopGroups() {
  m_topGroups.clear();
  for (int32_t type = 0; type < 3; ++type) {
    auto* group = m_arena.Make<DBITEM_PhotoFriend>();
    group->m_groupType = type;
    group->m_name = LangText(kNameKeys[m_videos ? 1 : 0][type]);
    m_topGroups.push_back(group);
  }
}

int CPhotoDB::Open(const std::string& path, int mode) {
  if (m_topGroups.empty()) CreateTopGroups();
  if (!CDbSqlite::Open(path, mode)) return 0;
  if (mode != 0) return 1;
  const std::string sql = LibraryQuery();
  if (!sql.empty()) {
    ItemList none;
    RunQuery(kTableAttributes, sql, none);
  }
  ThrowIfStopped(m_stop);
  const auto& extensions =
      m_videos
          ? std::vector<ExtraExtension>(std::begin(kVideoExtensions), std::end(kVideoExtensions))
          : std::vector<ExtraExtension>(std::begin(kPhotoExtensions), std::end(kPhotoExtensions));
  for (const ExtraExtension& extra : extensions) {
    AddExtraFiles(extra.extension, extra.mediaType);
    ThrowIfStopped(m_stop);
  }
  FinishGroups();
  return 1;
}

std::string CPhotoDB::LibraryQuery() {
  if (!m_db || !m_db->IsOpen()) return std::string();
  const CTableColumns attributes(*m_db, kAttributesTable);
  if (attributes.Empty()) {
    NoteFailure(kAttributesTable, "the photo library has no such table");
    return std::string();
  }
  const char* assetTable = nullptr;
  CTableColumns asset(*m_db, kAssetTable);
  if (asset.Has("ZFILENAME")) {
    m_generation = Generation::kAsset;
    assetTable = kAssetTable;
  } else {
    asset = CTableColumns(*m_db, kGenericAssetTable);
    if (asset.Has("ZFILENAME")) {
      m_generation = Generation::kGenericAsset;
      assetTable = kGenericAssetTable;
    }
  }
  const auto column = [](const CTableColumns& table, const char* alias, const char* name,
                         const char* as) {
    return (table.Has(name) ? std::string(alias) + "." + name : std::string("NULL")) + " AS " + as;
  };
  // iOS 6 lacks the camera's time text; every generation has the rest of the attributes.
  std::string sql = "SELECT " + column(attributes, "attr", "Z_PK", "pk") + ", " +
                    column(attributes, "attr", "ZORIGINALFILENAME", "original_name") + ", " +
                    column(attributes, "attr", "ZORIGINALFILESIZE", "original_size") + ", " +
                    column(attributes, "attr", "ZORIGINALHEIGHT", "original_height") + ", " +
                    column(attributes, "attr", "ZORIGINALWIDTH", "original_width") + ", " +
                    column(attributes, "attr", "ZEXIFTIMESTAMPSTRING", "exif_time");
  if (assetTable && attributes.Has("ZASSET")) {
    sql += ", " + column(asset, "asset", "ZDIRECTORY", "directory") + ", " +
           column(asset, "asset", "ZFILENAME", "stored_name") + ", " +
           column(asset, "asset", "ZDATECREATED", "date_created") + ", " +
           column(asset, "asset", "ZKIND", "kind") + ", " +
           column(asset, "asset", "ZTRASHEDSTATE", "trashed") + ", " +
           column(asset, "asset", "ZWIDTH", "width") + ", " +
           column(asset, "asset", "ZHEIGHT", "height") + " FROM " + kAttributesTable +
           " attr LEFT JOIN " + assetTable + " asset ON asset.Z_PK = attr.ZASSET";
  } else {
    m_generation = Generation::kAttributesOnly;
    sql += std::string(" FROM ") + kAttributesTable + " attr";
  }
  return sql + " ORDER BY attr.Z_PK;";
}

void CPhotoDB::ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) {
  out = nullptr;
  if (kind != kTableAttributes) {
    CDbSqlite::ParseRow(kind, out, query);
    return;
  }
  ThrowIfStopped(m_stop);
  auto item = std::make_unique<DBITEM_PhotoItem>();
  item->m_originalName = Text(query, "original_name");
  const std::string storedName = Text(query, "stored_name");
  const std::string directory = Text(query, "directory");
  // The asset's kind decides where the library knows it; older libraries are judged by the name.
  bool video = false;
  if (!IsNull(query, "kind")) {
    video = Int(query, "kind") == kKindVideo;
  } else {
    video = HasVideoExtension(storedName.empty() ? item->m_originalName : storedName);
  }
  if (video != m_videos) return;

  item->m_pk = static_cast<int32_t>(Int(query, "pk"));
  item->m_mediaType = m_videos ? DBITEM_PhotoItem::kVideo : DBITEM_PhotoItem::kPhoto;
  item->m_originalFileSize = Int(query, "original_size");
  item->m_size = item->m_originalFileSize;
  item->m_originalHeight = static_cast<int32_t>(Int(query, "original_height"));
  item->m_originalWidth = static_cast<int32_t>(Int(query, "original_width"));
  if (item->m_originalHeight == 0)
    item->m_originalHeight = static_cast<int32_t>(Int(query, "height"));
  if (item->m_originalWidth == 0) item->m_originalWidth = static_cast<int32_t>(Int(query, "width"));
  item->m_captureText = CaptureTextOf(Text(query, "exif_time"));
  // Screenshots and saved images carry no camera time; the library's creation time stands in.
  if (item->m_captureText.empty() && !IsNull(query, "date_created")) {
    const std::string created = Text(query, "date_created");
    item->m_captureText = FormatRecordTime(AppleSecondsToUnix(std::atof(created.c_str())));
  }
  item->m_time = item->m_captureText.empty() ? 0 : ParseLocalDayTime(item->m_captureText);
  item->m_deleted = Int(query, "trashed") == kTrashed ? 1 : 0;
  item->m_fileName = storedName.empty() ? item->m_originalName : storedName;
  if (!AttachLibraryItem(*item, directory, storedName)) return;
  Group(m_arena.Adopt(std::move(item)));
}

std::string CPhotoDB::FirstPath(const std::string& relativePattern) {
  if (!m_manifest) return std::string();
  std::vector<std::string> paths;
  m_manifest->FindBackupFiles(relativePattern, kCameraRollDomain, paths);
  return paths.empty() ? std::string() : paths.front();
}

bool CPhotoDB::AttachLibraryItem(DBITEM_PhotoItem& item, const std::string& directory,
                                 const std::string& storedName) {
  if (item.m_fileName.empty()) return false;
  // Asset tables say where the file lies; before them every file was in 100APPLE.
  const std::string folder =
      !directory.empty() && !storedName.empty() ? "Media/" + directory + "/" : kMediaFolder;
  const std::string media = LikeLiteral(folder + item.m_fileName);
  item.m_localPath = FirstPath(media);
  if (item.m_localPath.empty()) return false;
  const std::string thumbFolder = !directory.empty() && !storedName.empty()
                                      ? std::string(kThumbnailFolder) + directory + "/"
                                      : std::string(kThumbnailFolder) + "DCIM/100APPLE/";
  // 5003.JPG on older phones, 5005.JPG on current ones.
  item.m_thumbnailPath = FirstPath(LikeLiteral(thumbFolder + item.m_fileName) + "/500_.JPG");
  if (m_videos && item.m_fileName.size() > 3) {
    const std::string metaFolder = !directory.empty() && !storedName.empty()
                                       ? std::string(kMetadataFolder) + directory + "/"
                                       : std::string(kMetadataFolder) + "DCIM/100APPLE/";
    const std::string still = item.m_fileName.substr(0, item.m_fileName.size() - 3) + "JPG";
    const std::string metadata = FirstPath(LikeLiteral(metaFolder + still));
    if (!metadata.empty()) m_pathIndex[metadata] = &item;
  }
  return true;
}

void CPhotoDB::AddExtraFiles(const std::string& extension, int32_t mediaType) {
  if (!m_manifest) return;
  ItemList records;
  if (!m_manifest->FindBackupFileRecords(1, m_videos ? "%" : kCameraRollDomain, extension,
                                         records)) {
    DeleteItems(records);
    return;
  }
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const auto* record = static_cast<const DBITEM_FileList*>(*it);
    if (record->m_localPath.empty() || m_pathIndex.count(record->m_localPath)) continue;
    // Thumbnails and video stills of PhotoData are derived files, no photos of their own.
    if (!m_videos && record->m_relativePath.find(kCameraFolder) == std::string::npos) continue;
    auto item = std::make_unique<DBITEM_PhotoItem>();
    static_cast<DBITEM_FileList&>(*item) = *record;
    item->m_archive.clear();
    item->m_keyText = &item->m_fileId;
    item->m_displayText = &item->m_fileName;
    item->m_thumbnailPath = item->m_localPath;
    item->m_mediaType = mediaType;
    const size_t slash = item->m_relativePath.find_last_of('/');
    item->m_fileName =
        slash == std::string::npos ? item->m_relativePath : item->m_relativePath.substr(slash + 1);
    item->m_originalName = item->m_fileName;
    item->m_originalFileSize = record->m_size;
    item->m_captureText = record->m_birth > 0 ? FormatRecordTime(record->m_birth) : std::string();
    item->m_time = 0;
    item->m_deleted = 1;
    Group(m_arena.Adopt(std::move(item)));
  }
  DeleteItems(records);
}

void CPhotoDB::Group(DBITEM_PhotoItem* item) {
  m_items.push_back(item);
  m_pathIndex[item->m_localPath] = item;
  if (item->m_thumbnailPath.empty()) item->m_thumbnailPath = item->m_localPath;
  m_pathIndex[item->m_thumbnailPath] = item;

  const std::string key =
      item->m_captureText.substr(0, std::min<size_t>(10, item->m_captureText.size()));
  DBITEM_PhotoFriend*& day = m_dayIndex[key];
  if (!day) {
    day = m_arena.Make<DBITEM_PhotoFriend>();
    day->m_name = key;
    day->m_time = ParseLocalDayTime(key);
    m_dayList.push_back(day);
    m_topGroups[DBITEM_PhotoFriend::kAll]->m_children.push_back(day);
  }
  day->m_children.push_back(item);
  item->m_owner = day;
  day->m_lists[DBITEM_PhotoFriend::kAll].push_back(item);
  day->m_lists[item->m_deleted ? DBITEM_PhotoFriend::kRestored : DBITEM_PhotoFriend::kCamera]
      .push_back(item);
  if (item->m_deleted && !day->m_deleted) {
    day->m_deleted = 1;
    m_topGroups[DBITEM_PhotoFriend::kRestored]->m_children.push_back(day);
  }
  ++m_topGroups[DBITEM_PhotoFriend::kAll]->m_itemCount;
  ++m_topGroups[item->m_deleted ? DBITEM_PhotoFriend::kRestored : DBITEM_PhotoFriend::kCamera]
        ->m_itemCount;
}

void CPhotoDB::FinishGroups() {
  // A day holding restored files belongs to the restored group; a day of library files only to
  // the camera group, and a day of both to both, so that no library item drops out of view.
  for (DBITEM_PhotoFriend* day : m_dayList) {
    if (!day->m_lists[DBITEM_PhotoFriend::kCamera].empty()) {
      m_topGroups[DBITEM_PhotoFriend::kCamera]->m_children.push_back(day);
    }
  }
  const auto newestFirst = [](const BaseItem* a, const BaseItem* b) {
    return a->m_time > b->m_time;
  };
  for (DBITEM_PhotoFriend* top : m_topGroups) {
    std::stable_sort(top->m_children.begin(), top->m_children.end(), newestFirst);
  }
  std::stable_sort(m_dayList.begin(), m_dayList.end(), newestFirst);
}

}  // namespace tarsen
