// Decoding of the note bodies NoteStore.sqlite keeps in ZICNOTEDATA.ZDATA: a gzip stream holding a
// protocol-buffer document whose note text sits at field path 2 / 3 / 2 (document, note, text), as
// public forensic write-ups of the notes store describe it. Every function takes untrusted bytes:
// damaged input gives what could be read, never an exception.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarsen {

// How far an inflation got.
enum class InflateStatus {
  kComplete,   // the whole gzip stream inflated
  kTruncated,  // the stream ended early or broke off: the output holds what came before
  kNotGzip,    // no gzip stream at all (an encrypted body, a property list ...)
};

// Inflates a gzip stream (zlib window bits 31) into `out`, at most `limit` bytes of output so that
// a crafted body cannot exhaust memory.
InflateStatus InflateGzip(std::span<const uint8_t> bytes, std::string& out,
                          size_t limit = size_t{64} << 20);

// The note text of an inflated note document. Reads the protocol-buffer fields 2 / 3 / 2; a length
// that runs past the end (a cut stream) is cut at the end. When the document does not parse,
// falls back to WalkNoteMarkers. The result is valid UTF-8 (broken sequences repaired).
std::string NoteTextOfDocument(std::string_view document);

// The older way into a document, kept for documents whose framing is damaged: the text follows the
// first 00 10 00 1A, behind its 0x12 tag and varint length, and ends at the length, at 1A 10 0A 04,
// or at the end of the data. Empty when the marker is missing.
std::string WalkNoteMarkers(std::string_view document);

// Both steps: inflate `zdata`, then read its text. `damaged` (may be null) is set when the stream
// was cut or did not inflate at all while not being empty.
std::string DecodeNoteBody(std::span<const uint8_t> zdata, bool* damaged = nullptr);

}  // namespace tarsen
