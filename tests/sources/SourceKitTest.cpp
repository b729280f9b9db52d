// Time and text rules of the source toolkit and the export columns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "report/RecordColumns.h"
#include "sources/common/SourceKit.h"

namespace tarsen {
namespace {

class UtcClock : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(UtcClock, NormalizeAppleTimeGuessesTheUnit) {
  struct Case {
    const char* what;
    int64_t raw;
    double unix;
  };
  const Case kCases[] = {
      {"seconds since 2001", 600000000, 1578307200.0},
      {"nanoseconds since 2001", 600000000000000000LL, 1578307200.0},
      {"already Unix seconds (2017)", 1500000000, 1500000000.0},
      {"empty or NULL column", 0, 978307200.0},
      {"negative seconds since 2001", -86400, 978220800.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(NormalizeAppleTime(c.raw), c.unix);
  }
}

TEST_F(UtcClock, FormatRecordTimeNormalisesOnlyWhenPrinting) {
  EXPECT_EQ(FormatRecordTime(1578307200.9), "2020-01-06 10:40:00");
  // A raw call date in seconds since 2001, fraction dropped.
  EXPECT_EQ(FormatRecordTime(600000000.5), "2020-01-06 10:40:00");
  EXPECT_EQ(FormatRecordTime(600000000000000000.0), "2020-01-06 10:40:00");
}

TEST(SourceText, RemoveNoBreakSpaces) {
  EXPECT_EQ(RemoveNoBreakSpaces("138\xc2\xa0"
                                "0013 8000"),
            "1380013 8000");
}

}  // namespace
}  // namespace tarsen
