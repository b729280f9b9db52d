// Note bodies from stored bytes: the gzip inflation, the document reader and the marker walk.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sources/notes/NoteBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool damaged = false;
  tarsen::DecodeNoteBody(std::span<const uint8_t>(data, size), &damaged);
  tarsen::NoteTextOfDocument(bytes);
  tarsen::WalkNoteMarkers(bytes);
  return 0;
}
