// The attachment audit: the attachments an app's database names (messages, notes, WhatsApp) are
// matched to the files the backup holds for that app, so that a user sees what was named but never
// backed up, and which files no record names any more (left behind by a deleted record).
#pragma once

#include <string>
#include <vector>

#include "core/CategorySource.h"
#include "sources/media/MediaItems.h"

namespace tarsen {

// One attachment as an app's record names it.
struct NamedAttachment {
  std::string name;   // shown name
  std::string owner;  // conversation, note or chat
  // How to find it: a path the stored file's relative path ends with (messages, WhatsApp), or a
  // name one of its folders or its file name begins with (a note attachment's identifier).
  std::string pathSuffix;
  std::string identifier;
  // False for the app's own side files (thumbnails): they mark a file as named, but are neither
  // found nor missing attachments.
  bool counted = true;
};

// Matches `named` against `files`: sets m_named on every file some record names and returns the
// three counts with the list of the missing ones.
AttachmentAudit AuditAttachments(const std::vector<NamedAttachment>& named,
                                 const std::vector<DBITEM_Attachment*>& files);

// The part of an app's stored path that the backup's relative path ends with: "~/" and the
// device's home folder are dropped ("~/Library/SMS/Attachments/ab/x.jpg" ->
// "Library/SMS/Attachments/ab/x.jpg").
std::string BackupPathSuffix(const std::string& appPath);

}  // namespace tarsen
