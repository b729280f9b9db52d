// make-demo-backup DIR: writes the demo device backup into DIR and says what it holds.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/make-demo-backup/DemoBackup.h"

namespace {

const char kUsage[] =
    "Usage: make-demo-backup DIR\n"
    "\n"
    "Writes a complete synthetic device backup into DIR (which must not exist, or be empty):\n"
    "Info.plist, Manifest.db and the app databases of every category Tarsen Kit reads, with live\n"
    "records and deleted records that still lie in the database files.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    const tarsen::demo::DemoBackup demo = tarsen::demo::BuildDemoBackup(argv[1]);
    std::printf("Demo backup of \"%s\" written to %s\n", demo.deviceName.c_str(),
                demo.folder.c_str());
    for (const auto& category : demo.categories) {
      std::printf("  %-10s %3d live, %3d deleted (%d still in the file)\n", category.name.c_str(),
                  category.live, category.deleted, category.recoverable);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-demo-backup: %s\n", e.what());
    return 1;
  }
  return 0;
}
