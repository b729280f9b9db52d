// Voice memos: the recordings of Recordings.db (ZRECORDING, MediaDomain, older phones) or of
// CloudRecordings.db (ZCLOUDRECORDING, the Voice Memos app group, iOS 14 and later), each with
// its audio file in the backup.
#pragma once

#include <string>
#include <vector>

#include "core/DbSqlite.h"
#include "sources/media/MediaItems.h"

namespace tarsen {

class CFileListDB;

class CNoteVoiceDB : public CDbSqlite {
 public:
  static constexpr int kTableRecording = 0;

  explicit CNoteVoiceDB(CFileListDB* manifest);  // not owned; may be null
  ~CNoteVoiceDB() override;
  CNoteVoiceDB(const CNoteVoiceDB&) = delete;
  CNoteVoiceDB& operator=(const CNoteVoiceDB&) = delete;

  // 0: ZCLOUDRECORDING when the store has it, else ZRECORDING.
  std::string GetTableName(int index) override;
  // Kind 0 returns one recording.
  void ParseRow(int kind, BaseItem*& out, CppSQLite3Query& query) override;
  // Mode 0 loads the recordings. 1 or 0.
  int Open(const std::string& path, int mode) override;

  // In row order; recordings of every store opened by this source.
  const std::vector<DBITEM_NoteVoice*>& Recordings() const { return m_recordings; }

 private:
  CFileListDB* m_manifest;
  std::string m_table;
  std::string m_domainPattern;
  CRecordArena m_arena;
  std::vector<DBITEM_NoteVoice*> m_recordings;
};

}  // namespace tarsen
