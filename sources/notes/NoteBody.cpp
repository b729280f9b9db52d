// Note bodies: gzip through zlib, then a small protocol-buffer reader that understands only what
// the text needs (varints and length-delimited fields; fixed-width fields are skipped).
#include "sources/notes/NoteBody.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "core/TextConv.h"

namespace tarsen {

namespace {

constexpr int kGzipWindowBits = 31;
constexpr size_t kInflateChunk = 16384;

// Field numbers on the way to the text: document, note, note text.
constexpr uint64_t kFieldDocument = 2;
constexpr uint64_t kFieldNote = 3;
constexpr uint64_t kFieldNoteText = 2;

constexpr uint8_t kWireVarint = 0;
constexpr uint8_t kWireFixed64 = 1;
constexpr uint8_t kWireLength = 2;
constexpr uint8_t kWireFixed32 = 5;

constexpr std::string_view kTextMarker("\x00\x10\x00\x1a", 4);
constexpr std::string_view kTextEndMarker("\x1a\x10\x0a\x04", 4);
constexpr size_t kTagSearchBytes = 8;
constexpr uint8_t kTextTag = 0x12;

// Reads a varint at `pos`; false when it runs past the end or over ten bytes.
bool ReadVarint(std::string_view data, size_t& pos, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && pos < data.size(); shift += 7) {
    const auto byte = static_cast<uint8_t>(data[pos++]);
    value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// The payload of the first length-delimited field `wanted` of the message `data`. A length that
// runs past the end is cut there (a body whose gzip stream broke off), and so ends the message.
std::optional<std::string_view> FindLengthField(std::string_view data, uint64_t wanted) {
  size_t pos = 0;
  while (pos < data.size()) {
    uint64_t key = 0;
    if (!ReadVarint(data, pos, key)) return std::nullopt;
    const uint64_t field = key >> 3;
    const auto wire = static_cast<uint8_t>(key & 7);
    if (field == 0) return std::nullopt;
    uint64_t value = 0;
    switch (wire) {
      case kWireVarint:
        if (!ReadVarint(data, pos, value)) return std::nullopt;
        break;
      case kWireFixed64:
        pos += 8;
        break;
      case kWireFixed32:
        pos += 4;
        break;
      case kWireLength: {
        if (!ReadVarint(data, pos, value)) return std::nullopt;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(value, data.size() - pos));
        if (field == wanted) return data.substr(pos, length);
        pos += length;
        break;
      }
      default:
        return std::nullopt;  // groups and reserved wire types never occur in a note document
    }
  }
  return std::nullopt;
}

}  // namespace

InflateStatus InflateGzip(std::span<const uint8_t> bytes, std::string& out, size_t limit) {
  out.clear();
  if (bytes.size() < 2 || bytes[0] != 0x1f || bytes[1] != 0x8b) return InflateStatus::kNotGzip;
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) return InflateStatus::kNotGzip;
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(std::min<size_t>(bytes.size(), UINT32_MAX));
  InflateStatus status = InflateStatus::kTruncated;
  char chunk[kInflateChunk];
  while (out.size() < limit) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    const int result = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = sizeof chunk - stream.avail_out;
    out.append(chunk, std::min(produced, limit - out.size()));
    if (result == Z_STREAM_END) {
      status = InflateStatus::kComplete;
      break;
    }
    // Z_BUF_ERROR with input left means no progress is possible: the stream is cut.
    if (result != Z_OK || (produced == 0 && stream.avail_in == 0)) break;
  }
  inflateEnd(&stream);
  return status;
}

std::string WalkNoteMarkers(std::string_view document) {
  const size_t marker = document.find(kTextMarker);
  if (marker == std::string_view::npos) return std::string();
  const std::string_view head = document.substr(marker, kTagSearchBytes);
  const size_t tag = head.find(static_cast<char>(kTextTag));
  size_t start = marker + kTagSearchBytes;
  uint64_t length = UINT64_MAX;
  if (tag != std::string_view::npos) {
    size_t pos = marker + tag + 1;
    // The length is a varint: texts of 128 bytes and more take two bytes or more.
    if (!ReadVarint(document, pos, length)) return std::string();
    start = pos;
  }
  if (start >= document.size()) return std::string();
  std::string_view text = document.substr(start);
  if (length < text.size()) text = text.substr(0, static_cast<size_t>(length));
  const size_t end = text.find(kTextEndMarker);
  if (end != std::string_view::npos) text = text.substr(0, end);
  if (tag == std::string_view::npos) text = text.substr(0, text.find('\0'));
  return SanitizeUtf8(text);
}

std::string NoteTextOfDocument(std::string_view document) {
  if (auto doc = FindLengthField(document, kFieldDocument)) {
    if (auto note = FindLengthField(*doc, kFieldNote)) {
      if (auto text = FindLengthField(*note, kFieldNoteText)) return SanitizeUtf8(*text);
    }
  }
  return WalkNoteMarkers(document);
}

std::string DecodeNoteBody(std::span<const uint8_t> zdata, bool* damaged) {
  if (damaged) *damaged = false;
  if (zdata.empty()) return std::string();
  std::string document;
  const InflateStatus status = InflateGzip(zdata, document);
  if (damaged) *damaged = status != InflateStatus::kComplete;
  if (document.empty()) return std::string();
  return NoteTextOfDocument(document);
}

}  // namespace tarsen
