// The attachment files an app keeps in the backup (notes 14, messages 15, WhatsApp 17; WeChat 16
// joins with the WeChat accounts): every file of the app's folder whose extension is of a known
// class (picture, video, voice, other), grouped by day. Files are listed through the manifest
// index rather than by opening Manifest.db directly, so Manifest.mbdb, encrypted and extracted
// backups are read the same way.
#pragma once

#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "core/BaseItem.h"
#include "core/LangLookup.h"
#include "sources/media/MediaItems.h"

namespace tarsen {

class CFileListDB;
class CVoiceQueue;

// The media type (1 picture, 2 video, 3 voice, 4 other) of a file extension (without the dot,
// any case), with its sub-kind (5 for "png", else 1); 0 when it is in no class.
int32_t ClassifyAttachmentExtension(const std::string& extension, int32_t& subKind);

class CAttachmentDB {
 public:
  // `manifest` is not owned and may be null; `code` is 14, 15 or 17.
  CAttachmentDB(CFileListDB* manifest, int code, LangLookup lang = {});
  CAttachmentDB(const CAttachmentDB&) = delete;
  CAttachmentDB& operator=(const CAttachmentDB&) = delete;

  // Voice files of ".aud" are queued for conversion to WAV on the queue `queue` returns (not
  // owned), asked for only when such a file is met; none is queued without it.
  void SetVoiceQueue(std::function<CVoiceQueue*()> queue) { m_voiceQueueOf = std::move(queue); }

  // Lists and groups the app's files. Returns 1, or 0 when the manifest could not be searched.
  // Throws StopRequested when `stop` is requested between two files.
  int Load(std::stop_token stop = {});

  // All, picture, video, voice, other; their children are day groups, newest first.
  const std::vector<DBITEM_AttachmentFriend*>& TopGroups() const { return m_topGroups; }
  // Every day group, newest first; m_children lists its files in the order found.
  const std::vector<DBITEM_AttachmentFriend*>& DayGroups() const { return m_dayList; }
  const std::vector<DBITEM_Attachment*>& Items() const { return m_items; }
  int Code() const { return m_code; }
  // The WAV the converter made for a voice file, or "" (not converted, or no queue).
  std::string ConvertedPath(const DBITEM_Attachment& item) const;

 private:
  void CreateTopGroups();
  bool Accepts(const DBITEM_FileList& record, bool plainFolder) const;
  void Add(const DBITEM_FileList& record, int32_t mediaType, int32_t subKind);
  void Group(DBITEM_Attachment* item);

  CFileListDB* m_manifest;
  int m_code;
  LangLookup m_lang;
  std::function<CVoiceQueue*()> m_voiceQueueOf;
  CVoiceQueue* m_voiceQueue = nullptr;  // set once the first voice file was queued
  CRecordArena m_arena;
  std::vector<DBITEM_AttachmentFriend*> m_topGroups;
  std::vector<DBITEM_AttachmentFriend*> m_dayList;
  std::map<std::string, DBITEM_AttachmentFriend*> m_dayIndex;
  std::vector<DBITEM_Attachment*> m_items;
};

}  // namespace tarsen
