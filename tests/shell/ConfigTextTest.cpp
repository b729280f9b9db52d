#include <gtest/gtest.h>

#include "ShellTestUtil.h"
#include "app/shell/ConfigText.h"

namespace tarsen {
namespace {

using testing::Utf16File;

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> out;
  for (const std::u16string& line : SplitConfigLines(bytes)) out.push_back(Utf16ToUtf8(line));
  return out;
}

TEST(ConfigTextTest, SplitsLinesWithTheCommentAndLengthRules) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string longLine(3000, 'x');
  const Case kCases[] = {
      {"byte-order mark skipped, CR LF split", Utf16File("a: 1\nb: 2\n"), {"a: 1", "b: 2"}},
      {"first unit dropped even when it is no byte-order mark",
       Utf16File("Key: v\n", false),
       {"ey: v"}},
      {"empty lines skipped", Utf16File("\n\na\n\n"), {"a"}},
      {"comment line", Utf16File("// note\nk: v\n"), {"k: v"}},
      {"comment after a space", Utf16File("k: v // note\n"), {"k: v "}},
      {"comment after a tab", Utf16File("k: v\t// note\n"), {"k: v\t"}},
      {"web address keeps its //",
       Utf16File("Url: http://example.org/a\n"),
       {"Url: http://example.org/a"}},
      {"line that is only an indented comment keeps its blank", Utf16File(" // x\n"), {" "}},
      {"text ends at a zero unit",
       Utf16File("a\nb") + std::string("\0\0", 2) + Utf16File("c", false),
       {"a", "b"}},
      {"odd trailing byte ignored", Utf16File("a") + "z", {"a"}},
      {"bare LF accepted", std::string("\xFF\xFE", 2) + Utf8ToUtf16LeBytes("a\nb"), {"a", "b"}},
      {"long line cut to 2047 units", Utf16File(longLine + "\n"), {std::string(2047, 'x')}},
      {"empty input", "", {}},
      {"only a byte-order mark", "\xFF\xFE", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Lines(c.bytes), c.lines);
  }
}

TEST(ConfigTextTest, ParsesLanguageLines) {
  struct Case {
    const char* what;
    std::u16string line;
    bool ok;
    std::string key;
    std::string value;
  };
  const Case kCases[] = {
      {"value trimmed", u"PromptTitle: \t提示 \t", true, "PromptTitle", "提示"},
      {"only the first colon splits", u"Url: http://x:80/", true, "Url", "http://x:80/"},
      {"empty value", u"Empty:", true, "Empty", ""},
      {"no colon", u"just text", false, "", ""},
      {"starts with a colon", u": value", false, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto parsed = ParseLangLine(c.line);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parsed->first, c.key);
    EXPECT_EQ(parsed->second, c.value);
  }
}

TEST(ConfigTextTest, MatchesSoftLinesOnlyByExactPrefix) {
  const std::vector<std::string> keys = {"QQ", "Link1"};
  auto match = MatchSoftLine(u"Default-QQ:  12345 ", "2.0", keys);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->first, "Default-QQ:");
  EXPECT_EQ(match->second, "12345");
  match = MatchSoftLine(u"2.0-Link1: News*http://x/", "2.0", keys);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->first, "2.0-Link1:");
  EXPECT_EQ(match->second, "News*http://x/");
  EXPECT_FALSE(MatchSoftLine(u"default-QQ: 1", "2.0", keys)) << "prefix is case-sensitive";
  EXPECT_FALSE(MatchSoftLine(u"Default-QQ 1", "2.0", keys)) << "colon is part of the prefix";
  EXPECT_FALSE(MatchSoftLine(u" Default-QQ: 1", "2.0", keys)) << "must begin the line";
  EXPECT_FALSE(MatchSoftLine(u"1.0-QQ: 1", "2.0", keys)) << "other version label";
  EXPECT_FALSE(MatchSoftLine(u"Default-Other: 1", "2.0", keys));
}

}  // namespace
}  // namespace tarsen
