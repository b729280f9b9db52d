// The camera roll: the photo library's rows (Photos.sqlite) with their files and thumbnails in the
// backup, plus the media files of the backup no library row names, listed as restored. Items are
// grouped by capture day; the day groups hang under three top groups (all, camera, restored).
// One class serves both the photos and the videos category.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/DbSqlite.h"
#include "sources/media/MediaItems.h"

namespace tarsen {

class CFileListDB;

class CPhotoDB : public CDbSqlite {
 public:
  static constexpr int kTableAttributes = 0;

  // `manifest` is not owned and may be null (then no file is found and nothing is listed).
  CPhotoDB(CFileListDB* manifest, bool videos);
  ~CPhotoDB() override;
  CPhotoDB(const CPhotoDB&) = delete;
  CPhotoDB& operator=(const CPhotoDB&) = delete;

  std::string GetTableName(int index) override;
  // Kind 0 builds a library item from a row of the library query and groups it; nothing is
  // returned. Rows whose file the backup lacks are dropped.
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Mode 0 reads the library, adds the restored files and orders the groups. 1 or 0.
  int Open(const std::string& path, int mode) override;

  // All, camera, restored, in that order; their children are day groups, newest first.
  const std::vector<DBITEM_PhotoFriend*>& TopGroups() const { return m_topGroups; }
  // Every day group, newest first; each lists its items (m_children) in the order added.
  const std::vector<DBITEM_PhotoFriend*>& DayGroups() const { return m_dayList; }
  const std::vector<DBITEM_PhotoItem*>& Items() const { return m_items; }
  bool Videos() const { return m_videos; }

 private:
  // The library's generation, by the asset table it has.
  enum class Generation {
    kAttributesOnly,  // no asset table: files are looked up by their original name
    kGenericAsset,    // iOS 6 to 13: ZGENERICASSET
    kAsset,           // iOS 14 and later: ZASSET
  };

  void CreateTopGroups();
  std::string LibraryQuery();
  bool AttachLibraryItem(DBITEM_PhotoItem& item, const std::string& directory,
                         const std::string& storedName);
  void AddExtraFiles(const std::string& extension, int32_t mediaType);
  void Group(DBITEM_PhotoItem* item);
  void FinishGroups();
  std::string FirstPath(const std::string& relativePattern);

  CFileListDB* m_manifest;
  bool m_videos;
  Generation m_generation = Generation::kAttributesOnly;
  CRecordArena m_arena;
  std::vector<DBITEM_PhotoFriend*> m_topGroups;
  std::map<std::string, BaseItem*> m_pathIndex;  // every media, thumbnail and metadata path found
  std::map<std::string, DBITEM_PhotoFriend*> m_dayIndex;
  std::vector<DBITEM_PhotoFriend*> m_dayList;
  std::vector<DBITEM_PhotoItem*> m_items;
};

// "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DD" read as local time (Unix seconds); 0 when neither form
// matches.
double ParseLocalDayTime(const std::string& text);

}  // namespace tarsen
