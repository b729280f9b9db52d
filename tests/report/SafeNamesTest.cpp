/*
 * Checks the two path helpers: SanitizeFileName turns any text into one file-name component, and
 * JoinInside appends a relative path to a root without ever leaving it.
 */
#include <gtest/gtest.h>

#include <string>

#include "report/SafeNames.h"

namespace tarsen {
namespace {

TEST(SafeNamesTest, SanitizeFileNameGivesOneHarmlessComponent) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // Slashes, quotes, <>?|*:, CR, LF, the apostrophe, spaces and control bytes including NUL are
  // removed, while backslash stays. A result that is empty or just .. becomes _.
  const Case kCases[] = {
      {"historic set removed", "a/b\"c<d>e?f|g*h:i\r\nj'k l", "abcdefghijkl"},
      {"backslash kept", "a\\b", "a\\b"},
      {"chinese and emoji kept", "\xE5\xBC\xA0\xE4\xB8\x89\xF0\x9F\x98\x80",
       "\xE5\xBC\xA0\xE4\xB8\x89\xF0\x9F\x98\x80"},
      {"parent steps lose their slashes", "../../x", "....x"},
      {"a bare parent name is replaced", "..", "_"},
      {"a parent name hidden by removed characters", ". .", "_"},
      {"empty", "", "_"},
      {"only removed characters", "/ /", "_"},
      {"control characters and NUL", std::string("a\0b\tc\x7f", 6), "abc"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SanitizeFileName(c.in), c.out);
  }
}

TEST(SafeNamesTest, LongNamesAreCutWithoutSplittingACharacter) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xE4\xB8\xAD";  // 300 bytes
  const std::string out = SanitizeFileName(name);
  // 300 bytes of three-byte characters are cut to 255, which is 85 whole characters. With a
  // leading a, the cut is 1 + 84 × 3 = 253, since 256 would split a character.
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out, name.substr(0, 255));
  EXPECT_EQ(SanitizeFileName("a" + name).size(), 253u);
}

TEST(SafeNamesTest, JoinInsideNeverLeavesTheRoot) {
  const std::filesystem::path root = "/export/root";
  struct Case {
    const char* what;
    std::string relative;
    std::filesystem::path out;
  };
  const Case kCases[] = {
      {"plain subfolders", "ab/abcdef", root / "ab" / "abcdef"},
      {"backslash separates too", "Media\\DCIM\\IMG_1.JPG", root / "Media" / "DCIM" / "IMG_1.JPG"},
      {"parent steps dropped", "../../etc/passwd", root / "etc" / "passwd"},
      {"absolute path made relative", "/etc/passwd", root / "etc" / "passwd"},
      {"dots and empty parts dropped", "./a//./b/..", root / "a" / "b"},
      {"nothing left", "../..", root},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JoinInside(root, c.relative), c.out);
  }
}

}  // namespace
}  // namespace tarsen
