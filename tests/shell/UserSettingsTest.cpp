#include <gtest/gtest.h>

#include "ShellTestUtil.h"
#include "app/shell/IniFile.h"
#include "app/shell/UserSettings.h"

namespace tarsen {
namespace {

using testing::ConfigFolders;
using testing::ScrambledArchive;
using testing::Utf16File;

// Loads a minimal configuration whose language names the storage section `storageSection`.
void LoadConfig(const ConfigFolders& folders, const std::string& base,
                const std::string& storageSection) {
  folders.Write("Base.dat", base);
  folders.Write("Recovery.dat",
                ScrambledArchive({{"Acme/VerCfg.txt",
                                   Utf16File("Default-Company: Tarsen\nDefault-LocalName: Kit\n")},
                                  {"Lang/CN.txt", ""}}));
  folders.Write("CN.txt", Utf16File("StorageConfig: " + storageSection + "\n"));
  std::string error;
  ASSERT_TRUE(InitSoftCfg(error)) << error;
}

const char kBase[] = "[Setting]\nBrand=Acme\nVersion=v2.1\nLanguage=CN\nOwner=own\nDetail=ab\n";

TEST(IniFileTest, ReadsAndWritesLikePrivateProfileFiles) {
  CIniFile ini = CIniFile::Parse(
      "\xEF\xBB\xBF; comment\r\n[Setting]\r\n  Brand = Acme  \r\nlanguage=CN\r\n"
      "Brand=Second\r\n[other]\r\nBrand=Other\r\n");
  EXPECT_EQ(ini.Get("setting", "BRAND"), "Acme") << "names ignore case; first occurrence wins";
  EXPECT_EQ(ini.Get("Setting", "Language"), "CN");
  EXPECT_EQ(ini.Get("Other", "Brand"), "Other");
  EXPECT_EQ(ini.Get("Missing", "Brand"), "");

  ini.Set("SETTING", "LANGUAGE", "EN");
  ini.Set("Setting", "FontXml", "EN.xml");
  ini.Set("New", "Key", "v");
  CIniFile again = CIniFile::Parse(ini.Text());
  EXPECT_EQ(again.Get("Setting", "Language"), "EN");
  EXPECT_EQ(again.Get("Setting", "FontXml"), "EN.xml");
  EXPECT_EQ(again.Get("Other", "Brand"), "Other") << "the key went into its own section";
  EXPECT_EQ(again.Get("New", "Key"), "v");
  EXPECT_NE(ini.Text().find("; comment"), std::string::npos);

  CIniFile utf16 = CIniFile::Parse(Utf16File("[S]\nK=中文\n"));
  EXPECT_EQ(utf16.Get("S", "K"), "中文");
}

TEST(UserSettingsTest, StorageSettingsLiveInTheSectionOfTheLanguageText) {
  ConfigFolders folders;
  EXPECT_EQ(ReadStorageSetting(kSettingBackupPath), "") << "no file yet";
  LoadConfig(folders, kBase, "Storage Settings");
  ASSERT_TRUE(WriteStorageSetting(kSettingBackupPath, "/data/backups"));
  ASSERT_TRUE(WriteUserSetting(kSettingWxExport, kSettingWxExport, "/data/wx"));
  EXPECT_EQ(ReadStorageSetting("backuppath"), "/data/backups");
  EXPECT_EQ(ReadUserSetting("Storage Settings", kSettingBackupPath), "/data/backups");
  EXPECT_EQ(ReadUserSetting("WxExport", "WxExport"), "/data/wx");
  EXPECT_TRUE(std::filesystem::exists(folders.Home() / "config" / "Tarsenkit.ini"));
  EXPECT_FALSE(WriteStorageSetting(kSettingSavePath, "/a\n[x]\nb=c")) << "a line break is refused";
  EXPECT_EQ(ReadStorageSetting(kSettingSavePath), "");
}

TEST(UserSettingsTest, WritesThatCannotReachTheFileReturnFalse) {
  ConfigFolders folders;
  fixtures::WriteFileBytes(folders.Home() / "config", "a file where the folder should be");
  EXPECT_FALSE(WriteUserSetting("S", "K", "v"));
  EXPECT_FALSE(WriteProductValue("RunNum", "1"));
  EXPECT_EQ(ReadUserSetting("S", "K"), "");
  EXPECT_EQ(UpdateRunCounter(), 1) << "an unwritable store still counts as a first run";
}

TEST(UserSettingsTest, RunCounterCountsUpAndStopsAt79) {
  ConfigFolders folders;
  LoadConfig(folders, kBase, "S");
  EXPECT_EQ(UpdateRunCounter(), 1);
  std::string stored;
  ASSERT_TRUE(ReadProductValue("RunNum", stored));
  EXPECT_EQ(stored, "1");
  EXPECT_EQ(UpdateRunCounter(), 2);
  EXPECT_EQ(UpdateRunCounter(), 3);
  EXPECT_EQ(ReadIniValue(folders.Home() / "config" / "registry.ini", "Tarsen\\Kit", "RunNum"), "3");

  ASSERT_TRUE(WriteProductValue("RunNum", "}"));  // code 125
  EXPECT_EQ(UpdateRunCounter(), 78);
  EXPECT_EQ(UpdateRunCounter(), 79);
  EXPECT_EQ(UpdateRunCounter(), 79);
  ASSERT_TRUE(ReadProductValue("RunNum", stored));
  EXPECT_EQ(stored, "~");
}

TEST(UserSettingsTest, BuildTagTakesTheChannelCodeByTheStartUpRules) {
  struct Case {
    const char* what;
    const char* registryDetail;  // null: not stored
    const char* baseDetail;
    const char* tag;
  };
  const Case kCases[] = {
      {"registry code kept", "xyz9", "ab", "OWN-V2.1-XYZ9"},
      {"one-character code gives way to the base value", "7", "ab", "OWN-V2.1-AB"},
      {"missing code is 0, then the base value", nullptr, "ab", "OWN-V2.1-AB"},
      {"code with other characters is 0", "a-b", "", "OWN-V2.1-0"},
      {"base value longer than 4 is not used", "7", "abcde", "OWN-V2.1-7"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ConfigFolders folders;
    LoadConfig(folders,
               std::string("[Setting]\nBrand=Acme\nVersion=v2.1\nLanguage=CN\nOwner=own\nDetail=") +
                   c.baseDetail + "\n",
               "S");
    if (c.registryDetail) {
      ASSERT_TRUE(WriteProductValue("Detail", c.registryDetail));
    }
    EXPECT_EQ(BuildTag(), c.tag);
  }
}

}  // namespace
}  // namespace tarsen
