// Build step: packs a folder into a 7-Zip archive (the chat web site's assets).
// Usage: tarsen-pack-assets FOLDER ARCHIVE
#include <cstdio>
#include <string>

#include "report/AssetsArchive.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarsen-pack-assets FOLDER ARCHIVE\n");
    return 2;
  }
  std::string error;
  if (!tarsen::PackFolder7z(argv[1], argv[2], error)) {
    std::fprintf(stderr, "tarsen-pack-assets: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
