// The data files the program ships: they must load, carry every language key the code asks for in
// both languages, and skin/Recovery.dat must hold exactly what the build's archive tool makes.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ShellTestUtil.h"
#include "app/shell/ConfigText.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = TARSEN_SOURCE_ROOT;

// Keys that screens, prompts, records and exports look up by name, also through tables and
// formatted names that a scan of the sources cannot see. Literal GetLangText("...") calls anywhere
// in the sources are added by the scan below.
const char* const kRequiredKeys[] = {
    // Product and main window
    "PRODUCTNAME",
    "Version",
    "BtnCon",
    "BtnMenu",
    "BtnMin",
    "BtnRestore",
    "Close",
    "Website",
    "ServiceQQ",
    "AboutSoft",
    // Source pages
    "UsbMsg",
    "TextMsgContent",
    "VideoTutorial",
    "ConRecovery",
    "Scanning",
    "UnderAnalysis",
    "MsgContent11",
    "MsgContent12",
    "MsgContent3",
    "MsgContent4",
    "MsgContent",
    "MsgTs",
    "MsgContent5",
    "PreviousStep",
    "BaseData",
    "AppData",
    "OtherData",
    "ExtMsgContent",
    "BtnBack",
    "OptRecoveryFromDevice",
    "OptRecoveryFromItunes",
    "RecoveryListMsg",
    "DeviceName",
    "BackupDate",
    "FileSize",
    "SystemVersion",
    "DeviceModel",
    "RecoveryListMsg1",
    "RecoveryListMsg2",
    "SelectDir",
    "RecoveryNow",
    "HeadImage",
    "Nick",
    "Scan",
    "ConnectSucc",
    // Categories: buttons, titles, app names and export file names
    "QQ/TM",
    "WxAddrExt",
    "Wx",
    "CallRecord",
    "AddrBook",
    "ShortMessage",
    "Calendar",
    "Safari",
    "Memo",
    "Reminder",
    "WhatsApp",
    "VoiceMemo",
    "Photo",
    "Video",
    "MemoAnnex",
    "MessageAnnex",
    "WxAnnex",
    "WhatsAppAnnex",
    "QQ",
    "QQChatRecord",
    "WxAddr",
    "WxChatRecord",
    "Contacts",
    "SafariBookmarks",
    // Groups inside a category
    "AllPhoto",
    "AllPVideo",
    "Camera",
    "Restored",
    "OtherVideo",
    "AllFiles",
    "Picture",
    "Voice",
    "Other",
    // Export folders and file names
    "FormFormat",
    "WebFormat",
    "All",
    "De",
    "Annex",
    "DesigDir",
    // Export column headers (one title per column of the exported lines)
    "ExportHeadMessage",
    "ExportHeadAddrBook",
    "ExportHeadCalendar",
    "ExportHeadCallHistory",
    "ExportHeadNote",
    "ExportHeadRemind",
    "ExportHeadSafari",
    "ExportHeadWhatsApp",
    "ExportHeadWxBook",
    "ExportWxHeader",
    "ExportHeadQQ",
    "ExportQQHeader",
    // Words inside records and exported lines
    "Send",
    "Receive",
    "Received",
    "HasBeenSent",
    "UnknownContacts",
    "UnknownUser",
    "SystemMessage",
    "UserOutGroup",
    "LocalUnknownUser",
    "DialledCall",
    "IncomingCall",
    "CancelledCall",
    "DialOut",
    "DialIn",
    "NoAnswer",
    "DeclinedCall",
    "FaceTimeAudio",
    "FaceTimeVideo",
    "Unknown",
    "RecentsNumberLocationNotFound",
    "Hour",
    "Minute",
    "Second",
    "Remind",
    "Completed",
    "Incomplete",
    "High",
    "Normal",
    // Record lists
    "SelectedNumber",
    "Page",
    "ToPage",
    "DefaultSort",
    "NumberDesc",
    "NumberAsce",
    "NameDesc",
    "NameAsce",
    "TimeDesc",
    "TimeAsce",
    "ShowAll",
    "ShowAll1",
    "OnlyShowDelete",
    "OnlyShowExist",
    "Friend",
    "Chat",
    "PublicNumber",
    "UnknownFriend",
    "DiscuGroup",
    "PinYinAll",
    "EditSearch",
    "Search",
    "SelectAll",
    "OpenUrl",
    "CopyUrl",
    "LinkCopyed",
    "AddrNotExist",
    "RecopveryToPc",
    // Prompts and their buttons
    "Prompt",
    "PromptTitle",
    "Error",
    "OK",
    "Cancel",
    "Yes",
    "No",
    "Quit",
    "Stop",
    "NotStop",
    "Need",
    "NotNeed",
    "PromtBeforeClose",
    "SureWantQuit",
    "SureWantStop",
    "CantSetLanUnderAnaly",
    "SelectBackupFileDir",
    "BackupPathChanged",
    "PathNotExist",
    "InvalidPath",
    "FolderError",
    "NoBackupFound",
    "WxAccountNotFound",
    "QQAccountNotFound",
    "ExportAtLeastOne",
    "StorageConfig",
    // Package exports
    "QQExport",
    "WxExport",
    "NoteExport",
    // Device connection
    "ConnetedSucceed",
    "Connected",
    "ConnectWithUSB",
    "ConnectingDevice",
    "UnlockAndTrust",
    // Backing up the device
    "RestoringNeedExtra",
    "SpaceNotEnough",
    "OtherPartitions",
    "BackupTimeout",
    "Win7NeedSp1",
    "NoBackupExe",
    "Unlock",
    "ConnectFailed",
    "BackupFromItunes",
    "ClearItunesPass",
    "BackupDataFailed",
    "BackupDirCannotAccess",
    "ReConnect",
    "UnlockBeforeRestore",
    "UnlockAndTrust1",
    "DisConnect",
    "TimeOutForSync",
    "Scanning1",
    "WaitingAnalysis",
    "ScanCompleted",
    "UnderAnalysis1",
    // Menus
    "SysMenuLabel1",
    "SysMenuLabel2",
    "SysMenuLabel3",
    "SysMenuLabel4",
    "SysMenuLabel5",
    "SysMenuLabel6",
    "SysSubMenuLabel1",
    "SysSubMenuLabel2",
    "TitleMenuLabel1",
    "TitleMenuLabel2",
    "TitleMenuLabel3",
    "TitleMenuLabel4",
    "TitleMenuLabel5",
    "TitleSubMenuLabel1",
    "TitleSubMenuLabel2",
    "TitleSubMenuLabel3",
    // Dialogs
    "ExportProgress",
    "Exporting",
    "DirSelectMsg1",
    "DirSelectMsg2",
    "DetailInfo",
    "WxNumber",
    "OtherInfo",
    "ContackMsg6",
    "PhoneNumber",
    "Address",
    "Sign",
    "Abouttitle",
    "Aboutmsg1",
    "Aboutmsg2",
    "WebSitemsg",
    "CurrentVersion",
    "WarningTitle",
    "WarningMsg1",
    "WarningMsg2",
    // Updates
    "UpgradeDetect",
    "Updatetitle",
    "Updatemsg1",
    "FoundNewVersion",
    "UpdateInfo",
    "WantToUpgrade",
    "NewVersionNotFound",
    // Diagnostics
    "AllocMemFailed",
    "NeedUseOs64",
    "ServerIpErr",
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// key (table form) -> value, plus the keys that occur more than once.
struct LangFile {
  std::map<std::string, std::string> values;
  std::vector<std::string> duplicates;
};

LangFile ReadLangFile(const std::string& name) {
  LangFile file;
  for (const std::u16string& line : SplitConfigLines(ReadText(kSourceRoot / "skin" / name))) {
    auto entry = ParseLangLine(line);
    if (!entry) {
      ADD_FAILURE() << name << ": line is no entry: " << Utf16ToUtf8(line);
      continue;
    }
    if (!file.values.emplace(TableKey(entry->first), entry->second).second) {
      file.duplicates.push_back(entry->first);
    }
  }
  return file;
}

// The string literal right after "<name>(" at `pos`, or empty.
std::string LiteralArgument(const std::string& text, size_t pos) {
  auto skipBlanks = [&] {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  };
  skipBlanks();
  if (pos >= text.size() || text[pos] != '(') return {};
  ++pos;
  skipBlanks();
  if (pos >= text.size() || text[pos] != '"') return {};
  size_t end = text.find('"', pos + 1);
  return end == std::string::npos ? std::string() : text.substr(pos + 1, end - pos - 1);
}

// Keys passed as string literals to the language lookups in the program's sources.
std::set<std::string> KeysUsedInSources() {
  std::set<std::string> keys;
  for (const char* dir :
       {"core", "backup", "carver", "report", "sources", "pipeline", "app", "cli"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(kSourceRoot / dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string ext = it->path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      std::string text = ReadText(it->path());
      for (std::string_view call : {"GetLangText", "GetLangTextOr", "FormatLangText"}) {
        for (size_t pos = text.find(call); pos != std::string::npos;
             pos = text.find(call, pos + 1)) {
          std::string key = LiteralArgument(text, pos + call.size());
          if (!key.empty() && key.find('%') == std::string::npos) keys.insert(key);
        }
      }
    }
  }
  return keys;
}

// The printf-style placeholders of a text, in order ("%%" excluded), so that a translation that
// drops or swaps one is caught.
std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() &&
           std::string_view("-+ #0123456789.hlI").find(text[end]) != std::string_view::npos) {
      ++end;
    }
    if (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) {
      out.push_back(text.substr(i, end + 1 - i));
    }
  }
  return out;
}

TEST(DataFilesTest, LanguageFilesCoverEveryKeyInBothLanguages) {
  LangFile cn = ReadLangFile("CN.txt");
  LangFile en = ReadLangFile("EN.txt");
  EXPECT_TRUE(cn.duplicates.empty()) << ::testing::PrintToString(cn.duplicates);
  EXPECT_TRUE(en.duplicates.empty()) << ::testing::PrintToString(en.duplicates);

  std::set<std::string> required(std::begin(kRequiredKeys), std::end(kRequiredKeys));
  for (int i = 0; i < 26; ++i) required.insert("btn_PY" + std::to_string(i));
  for (const std::string& key : KeysUsedInSources()) required.insert(key);
  for (const std::string& key : required) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(cn.values.count(TableKey(key))) << "missing in CN.txt";
    EXPECT_TRUE(en.values.count(TableKey(key))) << "missing in EN.txt";
  }

  for (const auto& [key, text] : cn.values) {
    SCOPED_TRACE(key);
    auto english = en.values.find(key);
    ASSERT_NE(english, en.values.end()) << "only in CN.txt";
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(english->second.empty());
    EXPECT_EQ(Placeholders(text), Placeholders(english->second));
    EXPECT_EQ(SanitizeUtf8(text), text);
  }
  for (const auto& [key, text] : en.values)
    EXPECT_TRUE(cn.values.count(key)) << key << " only in EN.txt";
}

TEST(DataFilesTest, ExportHeadersHaveOneTitlePerExportedColumn) {
  struct Case {
    const char* key;
    size_t columns;
  };
  const Case kCases[] = {
      {"ExportHeadMessage", 4},     {"ExportHeadAddrBook", 17}, {"ExportHeadCalendar", 5},
      {"ExportHeadCallHistory", 5}, {"ExportHeadNote", 3},      {"ExportHeadRemind", 7},
      {"ExportHeadSafari", 2},      {"ExportHeadWhatsApp", 4},  {"ExportHeadWxBook", 8},
      {"ExportWxHeader", 6},        {"ExportHeadQQ", 5},        {"ExportQQHeader", 5},
  };
  for (const char* file : {"CN.txt", "EN.txt"}) {
    LangFile lang = ReadLangFile(file);
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(file) + " " + c.key);
      const std::string& header = lang.values[TableKey(c.key)];
      EXPECT_EQ(static_cast<size_t>(std::count(header.begin(), header.end(), ',')) + 1, c.columns);
    }
  }
}

TEST(DataFilesTest, ShippedFilesLoadInBothLanguages) {
  testing::ConfigFolders folders;
  setenv("TARSEN_DATA_DIR", (kSourceRoot / "skin").c_str(), 1);
  std::string error;
  ASSERT_TRUE(InitSoftCfg(error)) << error;
  EXPECT_EQ(GetLangText("PRODUCTNAME"), "Tarsen Kit");
  EXPECT_EQ(GetLangText("Send"), "发送");
  EXPECT_EQ(GetSoftCfg("Company"), "Tarsen");
  EXPECT_EQ(GetSoftCfg("WebParam"), "") << "no server is configured in the shipped settings";
  EXPECT_EQ(BuildTag(), "TARSEN-0.1.0-LNX");
  EXPECT_TRUE(GetBrandResource("Banner/" + GetBaseCfg("Version") + ".bmp").starts_with("BM"));
  EXPECT_TRUE(SwitchLanguage(1));
  EXPECT_EQ(GetLangText("Send"), "Sent");
  EXPECT_EQ(FormatLangText("SelectedNumber", {"3"}), "3 selected");
}

TEST(DataFilesTest, ShippedArchiveIsWhatTheBuildMakes) {
  auto entries = [](const fs::path& path) {
    std::string bytes = ReadText(path);
    ScrambleConfigArchive(bytes);
    CConfigArchive archive;
    std::map<std::string, std::string> out;
    if (!archive.Open(std::move(bytes))) return out;
    for (const std::string& name : archive.EntryNames())
      out[name] = archive.ReadEntry(name).value_or("?");
    return out;
  };
  auto built = entries(TARSEN_BUILT_ARCHIVE);
  ASSERT_FALSE(built.empty()) << "build the target tarsen_data_files first";
  EXPECT_TRUE(entries(kSourceRoot / "skin" / "Recovery.dat") == built)
      << "skin/Recovery.dat is stale: build the target tarsen_update_shipped_data";
}

}  // namespace
}  // namespace tarsen
