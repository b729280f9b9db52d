#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/TextConv.h"

namespace tarsen {
namespace {

TEST(TextConvTest, Utf8ToUtf16HandlesSurrogatesAndBadInput) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  const Case kCases[] = {
      {"ascii", "abc", u"abc"},
      {"chinese", "\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
      {"emoji becomes a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated sequence at end", "a\xE4\xB8", u"a\uFFFD"},
      {"overlong encoding", "\xC0\xAF", u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(TextConvTest, Utf16ToUtf8RoundTripsAndReplacesLoneSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"\u4E2D\xD83D\xDE00x"), "\xE4\xB8\xAD\xF0\x9F\x98\x80x");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a\xD800")), "a\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"\xDC00"
                                       u"b")),
            "\xEF\xBF\xBD"
            "b");
  // Little-endian bytes with a byte-order mark, as the language files store them.
  EXPECT_EQ(Utf16LeBytesToUtf8(std::string("\xFF\xFE\x2D\x4E"
                                           "A\0",
                                           6)),
            "\xE4\xB8\xAD"
            "A");
  EXPECT_EQ(Utf16LeBytesToUtf8(Utf8ToUtf16LeBytes("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
}

TEST(TextConvTest, GbkRoundTripAndUnmappableCharacters) {
  const std::string text = "\xE6\x9C\xAC\xE6\x9C\xBA\xE5\x8F\xB7\xE7\xA0\x81";  // 本机号码
  std::string gbk = Utf8ToGbk(text);
  EXPECT_EQ(gbk, "\xB1\xBE\xBB\xFA\xBA\xC5\xC2\xEB");
  EXPECT_EQ(GbkToUtf8(gbk), text);
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80z"), "a?z");
}

TEST(TextConvTest, CodePointCountingNeverSplitsACharacter) {
  const std::string text = "a\xE4\xB8\xAD\xF0\x9F\x98\x80z";
  EXPECT_EQ(CountCodePoints(text), 4u);
  EXPECT_EQ(FirstCodePoints(text, 2), "a\xE4\xB8\xAD");
  EXPECT_EQ(FirstCodePoints(text, 3), "a\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(FirstCodePoints(text, 99), text);
}

TEST(TextConvTest, NumberConversions) {
  struct Case {
    const char* what;
    const char* text;
    int64_t value;
  };
  const Case kCases[] = {
      {"null", nullptr, 0},
      {"empty", "", 0},
      {"leading digits", "12abc", 12},
      {"negative", "-42", -42},
      {"not a number", "abc", 0},
      {"saturates above range", "99999999999999999999", INT64_MAX},
      {"saturates below range", "-99999999999999999999", INT64_MIN},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TextToInt64(c.text), c.value);
  }
  EXPECT_DOUBLE_EQ(TextToReal("3.5e2x"), 350.0);
  EXPECT_DOUBLE_EQ(TextToReal(nullptr), 0.0);
  EXPECT_EQ(WideTextToInt("123"), 123);
  EXPECT_EQ(WideTextToInt("9999999999"), INT32_MAX);
  EXPECT_EQ(WideTextToInt(""), 0);
}

TEST(TextConvTest, FormatsLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatLocalTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(FormatLocalTime(1700000000.9), "2023-11-14 22:13:20");
}

}  // namespace
}  // namespace tarsen
