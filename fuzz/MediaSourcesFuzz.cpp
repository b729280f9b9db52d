// Feeds arbitrary bytes as Photos.sqlite (both sources: photos and videos) and as a recordings
// store to the media sources, and the same bytes as names to the export's name cleaning, which
// must always give one path component that fits a file name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sources/media/MediaCopy.h"
#include "sources/media/NoteVoiceDB.h"
#include "sources/media/PhotoDB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& extension : {std::string(), std::string(".m4a")}) {
    const std::string name = tarsen::SafeMediaName(text, extension);
    if (name.empty() || name.size() > 255 || name == "." || name == ".." ||
        name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
      std::abort();
    }
  }
  static const std::string path = "/tmp/tarsen-media-fuzz-" + std::to_string(getpid()) + ".db";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  for (bool videos : {false, true}) {
    tarsen::CPhotoDB photos(nullptr, videos);
    photos.Open(path, 0);
    photos.Close();
  }
  tarsen::CNoteVoiceDB recordings(nullptr);
  recordings.Open(path, 0);
  recordings.Close();
  return 0;
}
