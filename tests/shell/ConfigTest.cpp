/*
 * Tests the process-wide configuration store. InitSoftCfg loads Base.dat, the scrambled
 * Recovery.dat archive holding the brand's VerCfg.txt and resources, and the language text files
 * with their _ext overrides, all written through ConfigFolders. The lookups GetBaseCfg,
 * GetSoftCfg, GetLangText and GetBrandResource then read from it. Because the state is global,
 * tests call ResetConfig before loading again, and Init clears the error text before each load.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ShellTestUtil.h"
#include "app/shell/Config.h"

namespace tarsen {
namespace {

using testing::ConfigFolders;
using testing::ScrambledArchive;
using testing::Utf16File;

// Version chooses which VerCfg lines apply, and Language chooses the text file and the archive
// entry it must match.
const char kBase[] =
    "[Setting]\nBrand=Acme\nVersion=V2\nLanguage=CN\nFontXml=CN.xml\nOwner=own\nDetail=ab\n";
// Each line is <version or Default>-<key>: value. V2 lines beat Default lines in either order, V1
// lines are ignored, and text after // is cut from the value.
const char kVerCfg[] =
    "V2-QQ: 222\n"
    "Default-QQ: 111\n"
    "Default-Company: Tarsen\n"
    "Default-LocalName: Kit\n"
    "Default-Link1: News*http://example.org/news // not part of the value\n"
    "Default-MustUpdate: 5*Please update*http://example.org/u\n"
    "V2-WebParam: http://example.org/soft.txt\n"
    "V1-WebParam: http://example.org/old.txt\n";

// Default input for one load; tests edit it before WriteTo. The archive must list
// Lang/<language>.txt and hold VerCfg.txt inside the brand's folder, or loading fails.
struct DataSet {
  std::string base = kBase;
  std::vector<std::pair<std::string, std::string>> archive = {
      {"Acme/VerCfg.txt", Utf16File(kVerCfg)},
      {"Acme/Banner/V2.bmp", "BMbanner"},
      {"Acme/Logo.png", "png"},
      {"Lang/CN.txt", "x"},
      {"Lang/EN.txt", "x"},
  };
  std::string cn = "PromptTitle: 提示\nOnlyCn: 只有中文\nShared: 中文\nExtKey: 中文原文\n";
  std::string cnExt = "ExtKey: 中文扩展\nCnExtOnly: 中文扩展独有\n";
  std::string en = "PromptTitle: Notice\nShared: English\n";
  std::string enExt = "ExtKey: English ext\n";

  void WriteTo(const ConfigFolders& folders) const {
    folders.Write("Base.dat", base);
    folders.Write("Recovery.dat", ScrambledArchive(archive));
    folders.Write("CN.txt", Utf16File(cn));
    folders.Write("CN_ext.txt", Utf16File(cnExt));
    folders.Write("EN.txt", Utf16File(en));
    folders.Write("EN_ext.txt", Utf16File(enExt));
  }
};

class ConfigTest : public ::testing::Test {
 protected:
  bool Init() {
    m_error.clear();
    return InitSoftCfg(m_error);
  }
  ConfigFolders m_folders;
  std::string m_error;
};

TEST_F(ConfigTest, LookupsAreEmptyBeforeLoading) {
  EXPECT_EQ(GetLangText("PromptTitle"), "");
  EXPECT_EQ(GetSoftCfg("QQ"), "");
  EXPECT_EQ(GetBaseCfg("Brand"), "");
  EXPECT_EQ(GetLangTextOr("PromptTitle", "Notice"), "Notice");
}

TEST_F(ConfigTest, LoadsAllThreeTablesAndIgnoresCaseAndTrailingColon) {
  DataSet().WriteTo(m_folders);
  ASSERT_TRUE(Init()) << m_error;
  // Keys match in any case and a trailing colon is ignored.
  for (const char* key : {"PromptTitle", "prompttitle:", "PROMPTTITLE", "PromptTitle:"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(GetLangText(key), "提示");
  }
  EXPECT_EQ(GetLangText(""), "");
  EXPECT_EQ(GetLangText("Missing"), "");
  EXPECT_EQ(GetBaseCfg("brand:"), "Acme");
  EXPECT_EQ(GetBaseCfg("Language"), "CN");
  EXPECT_EQ(GetBaseCfg("fontxml"), "CN.xml");
  EXPECT_EQ(GetSoftCfg("company"), "Tarsen");
  EXPECT_EQ(GetSoftCfg("Link1"), "News*http://example.org/news");
  EXPECT_EQ(GetSoftCfg("MustUpdate:"), "5*Please update*http://example.org/u");
  EXPECT_EQ(GetSoftCfg(""), "");
  // Resources are named relative to the brand folder and match in any case. VerCfg.txt is not
  // offered as a resource, and FreeBrandResources empties them all.
  EXPECT_EQ(GetBrandResource("banner/v2.bmp"), "BMbanner");
  EXPECT_EQ(GetBrandResource("Logo.png"), "png");
  EXPECT_EQ(GetBrandResource("VerCfg.txt"), "") << "the soft settings are no brand resource";
  FreeBrandResources();
  EXPECT_EQ(GetBrandResource("Banner/V2.bmp"), "");
}

TEST_F(ConfigTest, VersionSpecificSoftSettingWinsInEitherOrder) {
  DataSet data;
  ASSERT_TRUE((data.WriteTo(m_folders), Init())) << m_error;
  EXPECT_EQ(GetSoftCfg("QQ"), "222") << "version line first";
  EXPECT_EQ(GetSoftCfg("WebParam"), "http://example.org/soft.txt") << "other version ignored";

  // The same two QQ lines in the other order and no Company line, so the reload must drop the old
  // Company value.
  data.archive[0].second = Utf16File("Default-QQ: 111\nV2-QQ: 222\n");
  data.WriteTo(m_folders);
  ResetConfig();
  ASSERT_TRUE(Init()) << m_error;
  EXPECT_EQ(GetSoftCfg("QQ"), "222") << "default line first";
  EXPECT_EQ(GetSoftCfg("Company"), "");
}

TEST_F(ConfigTest, ExtFileOverridesAndLanguageSwitchKeepsMissingKeys) {
  DataSet().WriteTo(m_folders);
  ASSERT_TRUE(Init()) << m_error;
  EXPECT_EQ(GetLangText("ExtKey"), "中文扩展");

  // Index 1 selects EN: the Base settings Language and FontXml change and the EN and EN_ext texts
  // take over, while keys EN lacks keep their CN or CN_ext text.
  EXPECT_TRUE(SwitchLanguage(1));
  EXPECT_EQ(GetBaseCfg("Language"), "EN");
  EXPECT_EQ(GetBaseCfg("FontXml"), "EN.xml");
  EXPECT_EQ(GetLangText("PromptTitle"), "Notice");
  EXPECT_EQ(GetLangText("ExtKey"), "English ext");
  EXPECT_EQ(GetLangText("OnlyCn"), "只有中文");
  EXPECT_EQ(GetLangText("CnExtOnly"), "中文扩展独有");

  // The choice survives a restart through the user's Base.dat; the shipped one is untouched.
  ResetConfig();
  ASSERT_TRUE(Init()) << m_error;
  EXPECT_EQ(GetLangText("PromptTitle"), "Notice");
  EXPECT_EQ(GetLangText("OnlyCn"), "") << "a fresh start has only the English texts";
  EXPECT_EQ(fixtures::ReadFileBytes(m_folders.Data() / "Base.dat"), kBase);
}

TEST_F(ConfigTest, FailedLanguageReloadKeepsTheOldTexts) {
  DataSet data;
  data.archive.pop_back();  // no Lang/EN.txt
  data.WriteTo(m_folders);
  ASSERT_TRUE(Init()) << m_error;
  // EN.txt is on disk but Lang/EN.txt is not in the archive, so the switch fails and the CN texts
  // stay.
  SetLanguage("EN");
  EXPECT_EQ(GetLangText("PromptTitle"), "提示");
  std::string error;
  EXPECT_FALSE(GetSoftCfgFromFile(true, error));
  EXPECT_EQ(error, "GetSoftCfgFromFile err 5");
}

TEST_F(ConfigTest, ReportsEachBrokenOrMissingFileWithItsErrorText) {
  namespace fs = std::filesystem;
  using Files = const ConfigFolders&;
  struct Case {
    const char* what;
    void (*editData)(DataSet&);                // before the files are written, or null
    void (*editFiles)(Files, const DataSet&);  // after, or null
    const char* error;
  };
  // ReadBaseCfg gives 1 for a missing file or no [Setting] keys, 2 for no Version and 3 for no
  // Language. GetSoftCfgFromFile gives 1 for a missing or empty archive; 4 for one that is not
  // scrambled, is cut short or has no usable VerCfg.txt; and 5 for a language that is unlisted,
  // missing, empty or a path.
  const Case kCases[] = {
      {"no Base.dat", nullptr, [](Files f, const DataSet&) { fs::remove(f.Data() / "Base.dat"); },
       "ReadBaseCfg err 1"},
      {"no Version", [](DataSet& d) { d.base = "[Setting]\nBrand=Acme\nLanguage=CN\n"; }, nullptr,
       "ReadBaseCfg err 2"},
      {"no language", [](DataSet& d) { d.base = "[Setting]\nBrand=Acme\nVersion=V2\n"; }, nullptr,
       "ReadBaseCfg err 3"},
      {"keys in another section", [](DataSet& d) { d.base = "[Other]\nBrand=Acme\n"; }, nullptr,
       "ReadBaseCfg err 1"},
      {"no Recovery.dat", nullptr,
       [](Files f, const DataSet&) { fs::remove(f.Data() / "Recovery.dat"); },
       "GetSoftCfgFromFile err 1"},
      {"empty Recovery.dat", nullptr, [](Files f, const DataSet&) { f.Write("Recovery.dat", ""); },
       "GetSoftCfgFromFile err 1"},
      {"Recovery.dat not scrambled", nullptr,
       [](Files f, const DataSet& d) { f.Write("Recovery.dat", MakeZipArchive(d.archive)); },
       "GetSoftCfgFromFile err 4"},
      {"Recovery.dat cut short", nullptr,
       [](Files f, const DataSet& d) {
         f.Write("Recovery.dat", ScrambledArchive(d.archive).substr(0, 300));
       },
       "GetSoftCfgFromFile err 4"},
      {"no VerCfg.txt of the brand", [](DataSet& d) { d.archive[0].first = "Other/VerCfg.txt"; },
       nullptr, "GetSoftCfgFromFile err 4"},
      {"VerCfg.txt with only comments",
       [](DataSet& d) { d.archive[0].second = Utf16File("// none\n"); }, nullptr,
       "GetSoftCfgFromFile err 4"},
      {"language not listed in the archive",
       [](DataSet& d) { d.archive.erase(d.archive.begin() + 3); }, nullptr,
       "GetSoftCfgFromFile err 5"},
      {"no language file", nullptr,
       [](Files f, const DataSet&) { fs::remove(f.Data() / "CN.txt"); },
       "GetSoftCfgFromFile err 5"},
      {"language file without lines", nullptr,
       [](Files f, const DataSet&) { f.Write("CN.txt", Utf16File("// x\n")); },
       "GetSoftCfgFromFile err 5"},
      {"language code that is a path",
       [](DataSet& d) { d.base = "[Setting]\nBrand=Acme\nVersion=V2\nLanguage=../CN\n"; }, nullptr,
       "GetSoftCfgFromFile err 5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ResetConfig();
    DataSet data;
    if (c.editData) c.editData(data);
    data.WriteTo(m_folders);
    if (c.editFiles) c.editFiles(m_folders, data);
    EXPECT_FALSE(Init());
    EXPECT_EQ(m_error, c.error);
  }
}

TEST_F(ConfigTest, RunTimeSoftSettingsReplaceStoredOnes) {
  DataSet().WriteTo(m_folders);
  MergeSoftCfgText(Utf16File("Default-NeedUpdate: 9*New*http://x/\n"));
  ASSERT_TRUE(Init()) << m_error;
  EXPECT_EQ(GetSoftCfg("NeedUpdate"), "") << "text merged before the start-up load is ignored";
  // Merged after the load, its lines replace the stored values, so V2-QQ 333 replaces 222.
  MergeSoftCfgText(Utf16File("Default-NeedUpdate: 9*New*http://x/\nV2-QQ: 333\n"));
  EXPECT_EQ(GetSoftCfg("NeedUpdate"), "9*New*http://x/");
  EXPECT_EQ(GetSoftCfg("QQ"), "333");
}

TEST_F(ConfigTest, LookupsDuringALanguageSwitchSeeOneLanguageOrTheOther) {
  DataSet().WriteTo(m_folders);
  ASSERT_TRUE(Init()) << m_error;
  std::atomic<bool> stop = false;
  // The reader loops on Shared while the main thread switches 50 times; any text other than one of
  // the two full values is a failure.
  std::thread reader([&] {
    while (!stop) {
      std::string text = GetLangText("Shared");
      if (text != "中文" && text != "English") ADD_FAILURE() << text;
    }
  });
  for (int i = 0; i < 50; ++i) SetLanguage(i % 2 ? "CN" : "EN");
  stop = true;
  reader.join();
}

TEST(FormatTextTest, FillsPlaceholdersInOrderWithoutPrintf) {
  struct Case {
    const char* what;
    const char* pattern;
    std::initializer_list<std::string_view> args;
    const char* result;
  };
  // Each % conversion, with any flags, width, precision or length such as I64, takes the next
  // argument as text. %% gives %, a missing argument gives nothing, extra arguments are dropped,
  // and a % that starts no conversion stays as it is.
  const Case kCases[] = {
      {"two strings", "\"%s\" moved to \"%s\"", {"a", "b"}, "\"a\" moved to \"b\""},
      {"numbers come as text", "%d selected", {"12"}, "12 selected"},
      {"width, precision and length", "%-5.2f|%I64d|%ld", {"x", "y", "z"}, "x|y|z"},
      {"percent sign", "10%% free", {}, "10% free"},
      {"missing arguments become empty", "%s and %s", {"one"}, "one and "},
      {"a percent that starts no placeholder stays", "100%, 50%", {}, "100%, 50%"},
      {"extra arguments ignored", "%s", {"a", "b"}, "a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FormatText(c.pattern, c.args), c.result);
  }
}

}  // namespace
}  // namespace tarsen
