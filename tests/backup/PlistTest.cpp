#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "backup/Plist.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {
namespace {

using fixtures::AssembleBinaryPlist;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

std::string ErrorOf(const std::string& data) {
  try {
    ParsePropertyList(data);
  } catch (const Plist::Error& e) {
    return e.what();
  }
  return "(no error)";
}

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_had) {
      setenv("TZ", m_old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

TEST(PlistBinary, DecodesEachKind) {
  struct Case {
    const char* what;
    std::vector<std::string> objects;
    PlistValue expected;
  };
  const Case kCases[] = {
      {"15-byte ASCII string uses the extended count",
       {Bytes({0x5F, 0x10, 0x0F}) + "abcdefghijklmno"},
       PlistValue(std::string("abcdefghijklmno"))},
      {"4-byte real", {Bytes({0x22, 0x3F, 0xC0, 0x00, 0x00})}, PlistValue(1.5)},
      {"8-byte real",
       {Bytes({0x23, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18})},
       PlistValue(3.141592653589793)},
      {"1-byte integer is unsigned", {Bytes({0x10, 0xFF})}, PlistValue(int64_t{255})},
      {"2-byte integer is unsigned", {Bytes({0x11, 0xFF, 0xFE})}, PlistValue(int64_t{65534})},
      {"4-byte integer is unsigned",
       {Bytes({0x12, 0xFF, 0xFF, 0xFF, 0xFF})},
       PlistValue(int64_t{4294967295})},
      {"8-byte integer is signed",
       {Bytes({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
       PlistValue(int64_t{-2})},
      {"date counts from 2001 in UTC",
       {Bytes({0x33, 0x41, 0xC1, 0x49, 0x0C, 0x80, 0x00, 0x00, 0x00})},  // 580000000.0
       PlistValue(Plist::Date{978307200 + 580000000})},
      {"true", {Bytes({0x09})}, PlistValue(true)},
      {"false", {Bytes({0x08})}, PlistValue(false)},
      {"data", {Bytes({0x43, 0x00, 0xFF, 0x10})}, PlistValue(PlistValue::Data{0x00, 0xFF, 0x10})},
      {"UTF-16 string with a surrogate pair",
       {Bytes({0x64, 0x00, 0xE9, 0x4E, 0x2D, 0xD8, 0x3D, 0xDE, 0x00})},
       PlistValue(std::string("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"))},
      {"one-byte archive UID (marker 0x80) is read as a short text",
       {Bytes({0x80, 0x41})},
       PlistValue(std::string("A"))},
      {"archive UID marker 0x81 holds two bytes",
       {Bytes({0x81, 0x01, 0x41})},
       PlistValue(std::string("\x01"
                              "A"))},
      {"archive UID marker 0x83 holds four bytes",
       {Bytes({0x83, 0x00, 0x01, 0x00, 0x02})},
       PlistValue(std::string("\x00\x01\x00\x02", 4))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    PlistValue v = ParsePropertyList(AssembleBinaryPlist(c.objects));
    ASSERT_EQ(v.GetKind(), c.expected.GetKind());
    switch (v.GetKind()) {
      case PlistValue::Kind::String:
        EXPECT_EQ(*v.AsString(), *c.expected.AsString());
        break;
      case PlistValue::Kind::Real:
        EXPECT_DOUBLE_EQ(*v.AsReal(), *c.expected.AsReal());
        break;
      case PlistValue::Kind::Integer:
        EXPECT_EQ(*v.AsInteger(), *c.expected.AsInteger());
        break;
      case PlistValue::Kind::Date:
        EXPECT_EQ(v.AsDate()->unixSeconds, c.expected.AsDate()->unixSeconds);
        break;
      case PlistValue::Kind::Boolean:
        EXPECT_EQ(*v.AsBoolean(), *c.expected.AsBoolean());
        break;
      case PlistValue::Kind::Data:
        EXPECT_EQ(*v.AsData(), *c.expected.AsData());
        break;
      default:
        FAIL();
    }
  }
}

TEST(PlistBinary, ContainersWithWideReferencesAndTopObjectIgnored) {
  // Two-byte offsets and references; the trailer names object 3 as the top, but the root is 0.
  std::vector<std::string> objects = {
      Bytes({0xD2, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x03}),  // {k1: [..], k2: [..]}
      Bytes({0x52}) + "k1",
      Bytes({0x52}) + "k2",
      Bytes({0xA2, 0x00, 0x04, 0x00, 0x04}),
      Bytes({0x10, 0x07}),
  };
  PlistValue root = ParsePropertyList(AssembleBinaryPlist(objects, 2, 2, 3));
  ASSERT_NE(root.AsDictionary(), nullptr);
  ASSERT_EQ(root.AsDictionary()->size(), 2u);
  const PlistValue* k2 = root.Find("k2");
  ASSERT_TRUE(k2 && k2->AsArray());
  ASSERT_EQ(k2->AsArray()->size(), 2u);
  EXPECT_EQ(*(*k2->AsArray())[1].AsInteger(), 7);
}

TEST(PlistBinary, RejectsMalformedAndHostileLists) {
  const std::string kOutOfBounds = "Out of bounds getRange";
  // An array whose count claims 0x7FFFFFFF references in a tiny file.
  std::string hugeCount = Bytes({0xAF, 0x12, 0x7F, 0xFF, 0xFF, 0xFF, 0x00});
  // A chain of nested arrays deeper than any settings file.
  std::vector<std::string> deep;
  for (int i = 0; i < 2000; ++i) deep.push_back(Bytes({0xA1, 0x00, 0x00}));
  for (int i = 0; i < 2000; ++i) {
    int next = i + 1 < 2000 ? i + 1 : i;
    deep[i] = Bytes({0xA1, next >> 8, next & 0xFF});
  }
  deep.back() = Bytes({0x08, 0x00, 0x00});
  // Each array references the next one twice: 2^60 nodes if expanded naively.
  std::vector<std::string> laughs;
  for (int i = 0; i < 60; ++i) laughs.push_back(Bytes({0xA2, i + 1, i + 1}));
  laughs.push_back(Bytes({0x09}));

  struct Case {
    const char* what;
    std::string data;
    std::string message;  // empty: any Plist::Error will do
  };
  const Case kCases[] = {
      {"empty input", "", "Plist: Empty plist data"},
      {"integer dictionary key",
       AssembleBinaryPlist({Bytes({0xD1, 0x01, 0x02}), Bytes({0x10, 0x01}), Bytes({0x09})}),
       "Error parsing dictionary.  Key can't be parsed as a string"},
      {"null marker", AssembleBinaryPlist({Bytes({0x00})}),
       "Plist: null byte encountered, unsure how to parse"},
      {"fill marker", AssembleBinaryPlist({Bytes({0x0F})}),
       "Plist: fill byte encountered, unsure how to parse"},
      {"unknown marker of kind 0", AssembleBinaryPlist({Bytes({0x01})}), "Plist: unknown header 1"},
      {"set kind", AssembleBinaryPlist({Bytes({0xC0})}), "This type is not supported"},
      {"string running past the data", AssembleBinaryPlist({Bytes({0x5F, 0x11, 0x7F, 0xFF})}),
       kOutOfBounds},
      {"shorter than header and trailer", std::string("bplist00") + std::string(10, '\0'),
       kOutOfBounds},
      {"reference beyond the offset table",
       AssembleBinaryPlist({Bytes({0xA1, 0x05}), Bytes({0x09})}), ""},
      {"offset outside the data",
       [] {
         std::string d = AssembleBinaryPlist({Bytes({0xA1, 0x01}), Bytes({0x09})});
         d[d.size() - 32 - 1] = static_cast<char>(0xF0);  // second offset-table entry
         return d;
       }(),
       kOutOfBounds},
      {"offset table position beyond the trailer",
       [] {
         std::string d = AssembleBinaryPlist({Bytes({0x09})});
         d[d.size() - 1] = static_cast<char>(0xFF);
         return d;
       }(),
       kOutOfBounds},
      {"reference cycle", AssembleBinaryPlist({Bytes({0xA1, 0x00})}), ""},
      {"cycle through a dictionary",
       AssembleBinaryPlist({Bytes({0xA1, 0x01}), Bytes({0xD1, 0x02, 0x00}), Bytes({0x51}) + "k"}),
       ""},
      {"absurd element count", AssembleBinaryPlist({hugeCount}), kOutOfBounds},
      {"nesting too deep", AssembleBinaryPlist(deep, 2, 2), ""},
      {"shared sub-trees expanding without bound", AssembleBinaryPlist(laughs), ""},
      {"zero reference size",
       [] {
         std::string d = AssembleBinaryPlist({Bytes({0x09})});
         d[d.size() - 32 + 7] = 0;
         return d;
       }(),
       ""},
      {"NaN date", AssembleBinaryPlist({Bytes({0x33, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0})}), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string message = ErrorOf(c.data);
    EXPECT_NE(message, "(no error)");
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
  }
}

TEST(PlistBinary, InvalidUtf16RaisesConversionError) {
  const std::string kCases[] = {
      Bytes({0x61, 0xD8, 0x3D}),              // lone high surrogate at the end
      Bytes({0x62, 0xDE, 0x00, 0xD8, 0x3D}),  // reversed pair
      Bytes({0x61, 0xFF, 0xFE}),
      Bytes({0x61, 0xFF, 0xFF}),
  };
  for (const auto& object : kCases) {
    try {
      ParsePropertyList(AssembleBinaryPlist({object}));
      ADD_FAILURE() << "no error";
    } catch (const Plist::ConversionError& e) {
      EXPECT_STREQ(e.what(), "Conversion failed");
    }
  }
}

std::string XmlList(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
         "\n</plist>\n";
}

TEST(PlistXml, ReadsEveryElement) {
  PlistValue root = ParsePropertyList(XmlList(R"(<dict>
    <key>name</key><string>Tom &amp; Jerry</string>
    <key>empty</key><string/>
    <key>count</key><integer>-42</integer>
    <key>ratio</key><real>2.5</real>
    <key>yes</key><true/>
    <key>no</key><false/>
    <key>list</key><array><integer>1</integer><string>two</string></array>
    <key>when</key><date>2001-01-01T00:00:10Z</date>
    <key>count</key><integer>7</integer>
  </dict>)"));
  ASSERT_NE(root.AsDictionary(), nullptr);
  EXPECT_EQ(*root.Find("name")->AsString(), "Tom & Jerry");
  EXPECT_EQ(*root.Find("empty")->AsString(), "");
  EXPECT_EQ(*root.Find("count")->AsInteger(), 7) << "a repeated key keeps the later value";
  EXPECT_DOUBLE_EQ(*root.Find("ratio")->AsReal(), 2.5);
  EXPECT_TRUE(*root.Find("yes")->AsBoolean());
  EXPECT_FALSE(*root.Find("no")->AsBoolean());
  ASSERT_EQ(root.Find("list")->AsArray()->size(), 2u);
  EXPECT_EQ(*(*root.Find("list")->AsArray())[1].AsString(), "two");
  EXPECT_EQ(root.Find("when")->AsDate()->unixSeconds, 978307210);
  EXPECT_EQ(root.Find("missing"), nullptr);
  EXPECT_EQ(root.Find("name")->AsInteger(), nullptr);
}

TEST(PlistXml, SplitBase64DecodesLikeUnbroken) {
  PlistValue whole = ParsePropertyList(XmlList("<data>SGVsbG8sIHdvcmxkIQ==</data>"));
  PlistValue split =
      ParsePropertyList(XmlList("<data>\n\tSGVsbG8s\n\tIHdv\r\n\t  cmxkIQ==\n\t</data>"));
  ASSERT_NE(whole.AsData(), nullptr);
  ASSERT_NE(split.AsData(), nullptr);
  std::string text(whole.AsData()->begin(), whole.AsData()->end());
  EXPECT_EQ(text, "Hello, world!");
  EXPECT_EQ(*split.AsData(), *whole.AsData());
}

TEST(PlistXml, DateDoesNotDependOnTimeZone) {
  const std::string list = XmlList("<date>2020-06-15T12:30:45Z</date>");
  for (const char* zone : {"UTC0", "CST-8", "EST5EDT,M3.2.0,M11.1.0", "NZST-12"}) {
    SCOPED_TRACE(zone);
    ScopedTimeZone tz(zone);
    EXPECT_EQ(ParsePropertyList(list).AsDate()->unixSeconds, 1592224245);
  }
}

TEST(PlistXml, ReportsStructuralErrors) {
  struct Case {
    const char* what;
    std::string data;
    std::string message;
  };
  const Case kCases[] = {
      {"root element not named plist", "<?xml version=\"1.0\"?><dict/>",
       "Plist: XML unknown node type "},
      {"plist element without a child", "<plist/>", "Plist: XML unknown node type "},
      {"unknown element", XmlList("<uid>1</uid>"), "Plist: XML unknown node type uid"},
      {"value where a key is due", XmlList("<dict><string>x</string></dict>"),
       "Plist: XML dictionary key expected but not found"},
      {"key without a value", XmlList("<dict><key>a</key></dict>"),
       "Plist: XML dictionary value expected for key abut not found"},
      {"key after a key", XmlList("<dict><key>a</key><key>b</key></dict>"),
       "Plist: XML dictionary value expected for key abut found another key node"},
      {"pre-1970 date", XmlList("<date>1900-01-01T00:00:00Z</date>"),
       "Plist::Date::set() date invalid"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorOf(c.data), c.message);
  }
  EXPECT_EQ(ErrorOf("<plist><dict>").rfind("Plist: XML parsed with error ", 0), 0u);
}

TEST(PlistStream, ReadsFromThePositionAndRefusesEmpty) {
  std::istringstream empty("");
  try {
    ParsePropertyListFile(empty);
    ADD_FAILURE() << "no error";
  } catch (const Plist::Error& e) {
    EXPECT_STREQ(e.what(), "Can't read zero length data");
  }
  std::istringstream list(XmlList("<integer>5</integer>"));
  EXPECT_EQ(*ParsePropertyListFile(list).AsInteger(), 5);
}

TEST(PlistArchive, ObjectsOnlyFromADictionaryRoot) {
  PlistValue archive = ParsePropertyList(fixtures::FileMetadataArchive(
      {"HomeDomain", "Library/SMS/sms.db", {}, {}, 1, 11, 22, 33}, 4096));
  const PlistValue::Array* objects = ArchiveObjects(archive);
  ASSERT_NE(objects, nullptr);
  ASSERT_GE(objects->size(), 2u);
  EXPECT_EQ(*(*objects)[1].Find("Size")->AsInteger(), 4096);
  EXPECT_EQ(ArchiveObjects(PlistValue(int64_t{1})), nullptr);
  EXPECT_EQ(ArchiveObjects(PlistValue(PlistValue::Dictionary{})), nullptr);
}

TEST(PlistRealSample, BinaryInfoPlistOfAnIos14Backup) {
  auto path = fixtures::SharedFixture("real-samples/mvt-ios14.3-backup/Info.plist");
  if (path.empty()) GTEST_SKIP() << "shared samples not present";
  PlistValue root = ParsePropertyList(fixtures::ReadFileBytes(path));
  ASSERT_NE(root.AsDictionary(), nullptr);
  EXPECT_EQ(*root.Find("Product Type")->AsString(), "iPhone9,3");
  EXPECT_EQ(*root.Find("Product Version")->AsString(), "14.3");
  EXPECT_NE(root.Find("Last Backup Date")->AsDate(), nullptr);
}

}  // namespace
}  // namespace tarsen
