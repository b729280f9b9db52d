// Note bodies: the document reader, the marker walk it falls back to, and damaged gzip streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/notes/NoteBody.h"
#include "tools/fixtures/NoteStoreFixture.h"

namespace tarsen {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(NoteBody, DecodesDocumentsOfEveryTextLength) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case kCases[] = {
      {"short text, one length byte", "Shopping\nmilk, eggs"},
      {"200 bytes: the length takes two bytes", std::string(200, 'x')},
      {"CJK and emoji", "会议记录\n明天 10 点 🙂"},
      {"empty note", ""},
      {"16 KiB", std::string(16384, 'a')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> gzip = Bytes(fixtures::NoteDocumentGzip(c.text));
    bool damaged = true;
    EXPECT_EQ(DecodeNoteBody(gzip, &damaged), c.text);
    EXPECT_FALSE(damaged);
    // The marker walk reads the same documents the same way, two-byte lengths included.
    EXPECT_EQ(WalkNoteMarkers(fixtures::NoteDocument(c.text)), c.text);
  }
}

TEST(NoteBody, DamagedBodiesKeepWhatCouldBeRead) {
  const std::string text = "First line of a long note\n" + std::string(3000, 'z');
  const std::string gzip = fixtures::NoteDocumentGzip(text);
  struct Case {
    const char* what;
    std::string bytes;
    std::string expectedPrefix;  // the decoded body starts with this
    bool damaged;
  };
  const Case kCases[] = {
      {"stream cut in the middle", gzip.substr(0, gzip.size() / 2), "First line", true},
      {"trailer missing", gzip.substr(0, gzip.size() - 8), text, true},
      {"not gzip (a locked body)", "bplist00\x01\x02", "", true},
      {"gzip magic only", "\x1f\x8b", "", true},
      {"empty", "", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    bool damaged = !c.damaged;
    const std::string body = DecodeNoteBody(Bytes(c.bytes), &damaged);
    EXPECT_EQ(body.substr(0, c.expectedPrefix.size()), c.expectedPrefix);
    EXPECT_EQ(damaged, c.damaged);
  }
}

TEST(NoteBody, FallsBackToTheMarkerWalkWhenTheFramingIsBroken) {
  struct Case {
    const char* what;
    std::string document;
    std::string text;
  };
  const Case kCases[] = {
      // A wire type 7 at the start stops the reader; the marker still finds the text.
      {"broken first tag",
       std::string("\x0f\x00\x10\x00\x1a\x05\x12\x03"
                   "abc\x1a\x10\x0a\x04",
                   16),
       "abc"},
      {"no marker", std::string("\x0f\x01\x02\x03", 4), ""},
      {"marker at the very end", std::string("\x0f\x00\x10\x00\x1a", 5), ""},
      {"length past the end",
       std::string("\x0f\x00\x10\x00\x1a\x05\x12\x7f"
                   "abc",
                   11),
       "abc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NoteTextOfDocument(c.document), c.text);
  }
}

}  // namespace
}  // namespace tarsen
