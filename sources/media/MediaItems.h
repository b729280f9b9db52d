// Records of the file categories: camera-roll photos and videos grouped by capture day, voice
// memos, and the attachment files of notes, messages and WhatsApp grouped by day. Each record
// names the stored copy in the backup that an export copies out.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/BaseItem.h"
#include "core/FileListItem.h"

namespace tarsen {

struct RecordKind;

// One photo or video. Library items come from the photo library's rows; restored items are media
// files of the backup that no library row names (deleted from the library, the file kept), and
// carry the deleted flag. A library row the phone keeps in "Recently Deleted" is deleted too.
struct DBITEM_PhotoItem : DBITEM_FileList {
  static constexpr int32_t kPhoto = 1;
  static constexpr int32_t kVideo = 2;       // library videos and extra .mov files
  static constexpr int32_t kOtherVideo = 5;  // extra .avi and .mp4 files

  int32_t m_mediaType = kPhoto;
  int32_t m_pk = 0;  // the attributes row; 0 for restored items
  int64_t m_originalFileSize = 0;
  int32_t m_originalHeight = 0;
  int32_t m_originalWidth = 0;
  // "YYYY-MM-DD hh:mm:ss" as the camera wrote it (or the library's creation time, or for restored
  // items the backup's birth time of the file); empty when unknown.
  std::string m_captureText;
  std::string m_originalName;   // ZORIGINALFILENAME; the name the file was taken or imported under
  std::string m_thumbnailPath;  // the library thumbnail, else the media file itself
};

// A day group (m_children: every item of that day) or one of the three top groups (m_children:
// its day groups). m_time of a day group is local midnight of its day.
struct DBITEM_PhotoFriend : FriendItem {
  static constexpr int32_t kAll = 0;
  static constexpr int32_t kCamera = 1;
  static constexpr int32_t kRestored = 2;

  int32_t m_groupType = kAll;  // top groups only
  int32_t m_itemCount = 0;     // items counted into a top group
  // Day groups: all items, library items, restored items, indexed by the group type.
  std::array<ItemList, 3> m_lists;
};

// One voice memo: a row of Recordings.db (ZRECORDING) or CloudRecordings.db (ZCLOUDRECORDING).
struct DBITEM_NoteVoice : BaseItem {
  DBITEM_NoteVoice() { m_keyText = m_displayText = &m_label; }

  int32_t m_pk = 0;
  int64_t m_date = 0;       // ZDATE: whole seconds since 2001-01-01
  double m_duration = 0.0;  // seconds
  std::string m_label;      // ZCUSTOMLABEL (newer stores: the title when no label was given)
  std::string m_path;       // ZPATH as stored
  std::string m_localPath;  // the audio file's stored copy; empty when the backup lacks it
  int64_t m_size = 0;
};

// One attachment file found in the backup under the app's folder.
struct DBITEM_Attachment : DBITEM_FileList {
  static constexpr int32_t kPicture = 1;
  static constexpr int32_t kVideo = 2;
  static constexpr int32_t kVoice = 3;
  static constexpr int32_t kOther = 4;
  static constexpr int32_t kPng = 5;  // sub-kind of a PNG picture; every other file is 1

  int32_t m_mediaType = kOther;
  int32_t m_subKind = 1;
  int32_t m_wholeTime = 0;  // the record time truncated to whole seconds
  // Set when the audit matched the file to a record of the app that names it.
  bool m_named = false;
  // A voice file the converter turned into WAV: the converted copy, exported under ".wav".
  std::string m_convertedPath;
};

// A top group (m_children: day groups) or a day group (m_children: every file of that day).
struct DBITEM_AttachmentFriend : FriendItem {
  int32_t m_groupType = 0;  // 0 all, 1 picture, 2 video, 3 voice, 4 other
  int32_t m_itemCount = 0;
  std::array<int32_t, 7> m_counters{};  // per sub-kind; index 0 the total
  // Day groups: all files, then one list per media type 1 to 4.
  std::array<ItemList, 5> m_lists;
};

// The columns of each kind in `show`, JSON and the views.
const RecordKind& PhotoRecordKind();
const RecordKind& VoiceMemoRecordKind();
const RecordKind& AttachmentRecordKind();

}  // namespace tarsen
