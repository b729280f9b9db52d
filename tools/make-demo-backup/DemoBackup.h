// The demo backup: a complete synthetic device backup (Info.plist, Manifest.db, app databases
// stored under their hashed names in two-character folders) holding live and deleted records of
// every category that has a fixture builder. The README's main command recovers and exports it;
// the command-line tests run on it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarsen::demo {

// What the demo holds of one category.
struct DemoCategory {
  std::string name;  // command-line name ("sms")
  int code = -1;
  int live = 0;     // live records
  int deleted = 0;  // deleted records
  // Deleted records whose bytes still lie in the database, so that carving can bring them back.
  int recoverable = 0;
};

struct DemoBackup {
  std::filesystem::path folder;
  std::string deviceName;
  std::vector<DemoCategory> categories;
};

// Builds the demo backup into `folder`, which must not exist or be an empty folder. The backup is
// assembled beside it and renamed into place, so an interrupted build never leaves something that
// looks complete. Throws std::runtime_error on any failure (the fixture schemas are read from the
// shared fixtures folder).
DemoBackup BuildDemoBackup(const std::filesystem::path& folder);

}  // namespace tarsen::demo
