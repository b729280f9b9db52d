// The framing readers on hand-made byte strings: where packets start, which headers are accepted,
// and how a stream ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sources/voice/VoiceFraming.h"

namespace tarsen {
namespace {

// Builds byte strings from a text prefix plus raw bytes and runs ReadSilkFraming, HasSilkHeader
// and ReadAmrFraming over tables of cases. Each case states whether the input is accepted, the
// expected packet offsets and sizes, and the end and truncation flags. In a SILK file each packet
// is a two-byte little-endian length followed by its payload. With the nine-byte magic, the first
// payload starts at offset 11, or 12 after one leading byte. Lengths 0xffff and 0x8000 both end
// the stream and later bytes are ignored. A length of 0x7fff is an ordinary length whose payload
// runs past the end, so it sets truncated, and a zero length stays as an empty packet.
std::vector<uint8_t> Bytes(const std::string& prefix, std::vector<uint8_t> rest) {
  std::vector<uint8_t> bytes(prefix.begin(), prefix.end());
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

struct SilkCase {
  const char* what;
  std::vector<uint8_t> bytes;
  bool accepted;
  std::vector<VoicePacket> packets;
  bool endMarker;
  bool truncated;
};

TEST(SilkFraming, HeadersPacketsAndEndings) {
  const std::string m = "#!SILK_V3";
  // First case traced: 9 magic bytes and 2 length bytes put payload 1 at offset 11; its 2 bytes
  // and the next 2 length bytes put payload 2 at 15.
  const SilkCase kCases[] = {
      {"plain header, two packets, end marker",
       Bytes(m, {2, 0, 0xaa, 0xbb, 1, 0, 0xcc, 0xff, 0xff}),
       true,
       {{11, 2}, {15, 1}},
       true,
       false},
      {"one leading byte",
       Bytes("\x02" + m, {1, 0, 0xaa, 0xff, 0xff}),
       true,
       {{12, 1}},
       true,
       false},
      {"two leading bytes are not a SILK file",
       Bytes("\x02\x02" + m, {1, 0, 0xaa}),
       false,
       {},
       false,
       false},
      {"no header at all", Bytes("RIFF....WAVE", {}), false, {}, false, false},
      {"header cut short", Bytes("#!SILK_V", {}), false, {}, false, false},
      {"bytes after the end marker are ignored",
       Bytes(m, {1, 0, 0xaa, 0x00, 0x80, 1, 0, 0xbb}),
       true,
       {{11, 1}},
       true,
       false},
      {"zero-length packet stays as a missing packet",
       Bytes(m, {1, 0, 0xaa, 0, 0, 1, 0, 0xbb}),
       true,
       {{11, 1}, {14, 0}, {16, 1}},
       false,
       false},
      {"end of file without a marker", Bytes(m, {1, 0, 0xaa}), true, {{11, 1}}, false, false},
      {"length cut in half", Bytes(m, {1, 0, 0xaa, 0x05}), true, {{11, 1}}, false, true},
      {"payload shorter than its length",
       Bytes(m, {1, 0, 0xaa, 0xff, 0x7f, 0xbb}),
       true,
       {{11, 1}},
       false,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto framing = ReadSilkFraming(c.bytes);
    ASSERT_EQ(framing.has_value(), c.accepted);
    // The quick header check must agree with the full reader on acceptance for every case.
    EXPECT_EQ(HasSilkHeader(c.bytes), c.accepted);
    // A refused input has no packets or flags to compare.
    if (!framing) continue;
    ASSERT_EQ(framing->packets.size(), c.packets.size());
    for (size_t i = 0; i < c.packets.size(); ++i) {
      EXPECT_EQ(framing->packets[i].offset, c.packets[i].offset) << "packet " << i;
      EXPECT_EQ(framing->packets[i].size, c.packets[i].size) << "packet " << i;
    }
    EXPECT_EQ(framing->endMarker, c.endMarker);
    EXPECT_EQ(framing->truncated, c.truncated);
  }
}

TEST(SilkFraming, LeadingByteMovesEveryOffsetByOne) {
  const std::string m = "#!SILK_V3";
  // Packets of 3, 0 and 2 bytes, then the end marker.
  const std::vector<uint8_t> tail = {3, 0, 1, 2, 3, 0, 0, 2, 0, 4, 5, 0xff, 0xff};
  const auto plain = ReadSilkFraming(Bytes(m, tail));
  const auto shifted = ReadSilkFraming(Bytes("\x02" + m, tail));
  ASSERT_TRUE(plain && shifted);
  // The leading byte moves the magic itself as well as every packet.
  EXPECT_EQ(shifted->magicOffset, plain->magicOffset + 1);
  ASSERT_EQ(plain->packets.size(), shifted->packets.size());
  for (size_t i = 0; i < plain->packets.size(); ++i) {
    EXPECT_EQ(shifted->packets[i].offset, plain->packets[i].offset + 1);
    EXPECT_EQ(shifted->packets[i].size, plain->packets[i].size);
  }
}

struct AmrCase {
  const char* what;
  std::vector<uint8_t> bytes;
  bool accepted;
  size_t frames;
  bool truncated;
};

TEST(AmrFraming, FramesByTheirTableOfContents) {
  // 0x3c: 12.2 kbit/s speech, 31 payload bytes. 0x04: 4.75 kbit/s, 12 bytes. 0x7c: no data.
  const std::vector<uint8_t> speech122 = Bytes("\x3c", std::vector<uint8_t>(31, 0x11));
  const std::vector<uint8_t> speech475 = Bytes("\x04", std::vector<uint8_t>(12, 0x22));
  // Concatenates the parts in order.
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const std::vector<uint8_t> magic = Bytes("#!AMR\n", {});
  // With the #!AMR line, a bad frame only stops reading and sets truncated. Without the line, one
  // reserved frame type, set padding bits, or a file of only no-data frames means the input is
  // refused.
  const AmrCase kCases[] = {
      {"with the #!AMR line", join({magic, speech122, speech475}), true, 2, false},
      {"without it", join({speech122, {0x7c}, speech475}), true, 3, false},
      {"last frame cut short", join({speech122, {0x3c, 1, 2}}), true, 1, true},
      {"headerless with a reserved frame type is not AMR", join({speech122, {0x4c}}), false, 0,
       false},
      {"headerless with padding bits set is not AMR", join({{0x3d}, speech122}), false, 0, false},
      {"with the line, reading stops at a bad frame", join({magic, speech122, {0x80}, speech475}),
       true, 1, true},
      {"only no-data frames", join({{0x7c, 0x7c}}), false, 0, false},
      {"empty", {}, false, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const auto framing = ReadAmrFraming(c.bytes);
    ASSERT_EQ(framing.has_value(), c.accepted);
    if (!framing) continue;
    EXPECT_EQ(framing->frames.size(), c.frames);
    EXPECT_EQ(framing->truncated, c.truncated);
    // Every frame the reader reports lies inside the input, the cut-short case included.
    for (const auto& frame : framing->frames) EXPECT_LE(frame.offset + frame.size, c.bytes.size());
  }
}

}  // namespace
}  // namespace tarsen
