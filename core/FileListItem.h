// One file of a device backup as the manifest index reports it. Attachment and photo records derive
// from it, so it lives with the record model rather than with the index.
#pragma once

#include <cstdint>
#include <string>

#include "core/BaseItem.h"

namespace tarsen {

struct DBITEM_FileList : BaseItem {
  DBITEM_FileList() {
    m_keyText = &m_fileId;
    m_displayText = &m_fileName;
  }

  // 40 lowercase hexadecimal digits; for a plain folder, the file's own path.
  std::string m_fileId;
  std::string m_domain;
  std::string m_relativePath;
  int32_t m_flags = 0;      // 1 regular file, 2 folder, 4 symbolic link
  std::string m_archive;    // raw `file` blob of Manifest.db, kept only when metadata was asked for
  std::string m_localPath;  // where the stored copy lies on disk
  std::string m_fileName;   // text of the relative path after its last "/"
  int32_t m_reserved5 = 0;
  // Unix seconds, seconds, seconds and bytes; 0 when the manifest does not say. m_time = m_birth.
  int64_t m_lastModified = 0;
  int64_t m_lastStatusChange = 0;
  int64_t m_birth = 0;
  int64_t m_size = 0;
};

}  // namespace tarsen
