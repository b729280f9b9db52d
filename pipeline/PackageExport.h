// The package export: gathers one app's raw files from several backups into a 7-Zip archive,
// manifests included, so that the app data can be handed on and read again later.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/ExportDriver.h"

namespace tarsen {

enum PackageType : int { kPackageQq = 0, kPackageWeChat = 2, kPackageNotes = 8 };

struct PackageExportRequest {
  int type = kPackageWeChat;
  std::vector<std::string> backups;  // backup folders, packed as bak01, bak02, ... in this order
  std::filesystem::path folder;      // the archive goes here as QQ.7z, wx.7z or Note.7z
  IExportProgress* progress = nullptr;
  BackupIndexFactory indexFactory = MakeManifestIndex;
};

// The language key naming a package export ("QQExport", "WxExport", "NoteExport"); empty for an
// unknown type.
std::string PackageExportKey(int type);

// Copies the app's files of every backup into backup/bakNN/ (manifests included, stored names and
// subfolders kept) in a private temporary folder, packs that tree as a 7-Zip archive and removes
// the temporary folder whatever happened. A backup whose index cannot be opened is skipped. An
// older archive is replaced only once the new one is complete.
ExportResult RunPackageExport(const PackageExportRequest& request);

}  // namespace tarsen
