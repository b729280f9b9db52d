// The backup run against a stand-in idevicebackup2 printing the recorded output of real runs
// (libimobiledevice's formats and the transcripts in its issue tracker): what reaches the
// front-end for a finished backup, an encrypting phone, each kind of failure, a tool that is
// missing or silent, a phone that stops answering, and an abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "DeviceTestSupport.h"
#include "device/BackupRunner.h"
#include "device/BackupToolOutput.h"

namespace tarsen::device {
namespace {

using test::Bar;
using test::CRecordingSink;
using test::CTempFolder;
using test::WriteFakeTool;

constexpr const char* kUdid = "00008030-001A2B3C4D5E6F70";

const std::string kHead =
    "Backup directory is \"backups\"\n"
    "Started \"com.apple.mobilebackup2\" service on port 49312.\n"
    "Negotiated Protocol Version 2.1\n"
    "Starting backup...\n"
    "Enforcing full backup from device.\n";
const std::string kRequest = "Requesting backup from device...\nFull backup mode.\n";
const std::string kFiles = Bar(0, " Finished\n") + "Receiving files\n" +
                           Bar(100, " (2.1 MB/2.1 MB)  \n") + Bar(1, " Finished\n") +
                           "Receiving files\n" + Bar(0, " (262.1 KB/86.4 MB)    ") +
                           Bar(1, " (524.3 KB/86.4 MB)    ") + Bar(100, " (86.4 MB/86.4 MB)  \n") +
                           Bar(18, " Finished\n") + "Moving 2 files\n" + Bar(100, " Finished\n") +
                           "Received 3 files from device.\nBackup Successful.\n";
const std::string kWriteManifest = "mkdir -p \"$DIR/$UDID\" && : > \"$DIR/$UDID/Manifest.db\"";

BackupTimings FastTimings() {
  BackupTimings timings;
  timings.heartbeat = std::chrono::milliseconds(20);
  timings.heartbeatLimit = 100000;
  timings.startWatchdog = std::chrono::seconds(10);
  timings.stopGrace = std::chrono::milliseconds(500);
  return timings;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

TEST(BackupRunner, FinishedBackupIsHandedOnWithItsProgress) {
  CTempFolder temp;
  const auto tool = WriteFakeTool(
      temp.Path(), kHead + "Backup will be unencrypted.\n" + kRequest + kFiles, kWriteManifest, 0);
  const auto backups = temp.Path() / "backups";
  CRecordingSink sink;
  CBackupRunner runner(sink, FastTimings());
  ASSERT_TRUE(runner.Start(backups, kUdid, tool.string()));
  ASSERT_TRUE(runner.Wait());

  EXPECT_EQ(ReadFile(temp.Path() / "args"),
            "-u " + std::string(kUdid) + " backup --full " + backups.string());
  const std::string folder = (backups / kUdid).string();
  const std::vector<std::pair<int, std::string>> expected = {{kToolDeviceFolder, folder},
                                                             {kToolStarted, ""},
                                                             {-1, "0"},
                                                             {-1, "1"},
                                                             {-1, "18"},
                                                             {-1, "100"},
                                                             {kToolFinished, folder}};
  EXPECT_EQ(sink.Events(), expected);
}

TEST(BackupRunner, PhoneWithEncryptionOnIsBackedUpEncrypted) {
  CTempFolder temp;
  const auto tool = WriteFakeTool(
      temp.Path(), kHead + "Backup will be encrypted.\n" + kRequest + kFiles, kWriteManifest, 0);
  CRecordingSink sink;
  CBackupRunner runner(sink, FastTimings());
  ASSERT_TRUE(runner.Start(temp.Path() / "backups", kUdid, tool.string()));
  EXPECT_TRUE(runner.Wait());
  const std::vector<int> codes = sink.Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kToolEncrypted), 1);
  EXPECT_EQ(codes.back(), kToolFinished);
}

TEST(BackupRunner, FailuresReachTheUserWithTheirCause) {
  struct Case {
    const char* what;
    std::string output;
    std::string then;
    int status;
    std::string key;   // BackupErrorKey of the error text, or
    std::string text;  // the text itself when it names no key
  };
  const Case kCases[] = {
      {"locked phone, 1.3.0",
       "Backup directory is \"backups\"\n"
       "ERROR: Could not connect to lockdownd, error code -17\n",
       "", 255, "UnlockBeforeRestore", ""},
      {"passcode not entered on iOS 16.1+",
       kHead + "Backup will be unencrypted.\n" + kRequest +
           "ErrorCode 208: Device locked (MBErrorDomain/208)\nReceived 0 files from device.\n"
           "Backup Failed (Error Code 208).\n",
       "", 48, "UnlockBeforeRestore", ""},
      {"trust question unanswered",
       "Backup directory is \"backups\"\nERROR: Could not connect to "
       "lockdownd: Pairing dialog response pending (-19)\n",
       "", 255, "UnlockAndTrust1", ""},
      {"phone unplugged",
       "No device found with udid 00008030-001A2B3C4D5E6F70, is it plugged "
       "in?\n",
       "", 255, "DisConnect", ""},
      {"connection lost half-way",
       kHead + kRequest + Bar(3, " Finished\n") +
           "ERROR: Could not receive from mobilebackup2 (-4)\nReceived 0 files from device.\n"
           "Backup Aborted.\n",
       "", 0, "ReConnect", ""},
      {"computer's disk full",
       kHead + kRequest +
           "ErrorCode 105: Insufficient free disk space on "
           "drive to backup (MBErrorDomain/105)\nBackup Failed (Error Code 105).\n",
       "", 151, "",
       "ErrorCode 105: Insufficient free disk space on drive to backup (MBErrorDomain/105)"},
      {"says successful but wrote no manifest", kHead + kRequest + kFiles, "", 0,
       "BackupDataFailed", ""},
      {"successful but a failing exit status", kHead + kRequest + kFiles, kWriteManifest, 1,
       "BackupDataFailed", ""},
      {"killed half-way", kHead + kRequest + Bar(40, " Finished\n"), "kill -9 $$", 0,
       "BackupDataFailed", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    CTempFolder temp;
    const auto tool = WriteFakeTool(temp.Path(), c.output, c.then, c.status);
    CRecordingSink sink;
    CBackupRunner runner(sink, FastTimings());
    ASSERT_TRUE(runner.Start(temp.Path() / "backups", kUdid, tool.string()));
    EXPECT_FALSE(runner.Wait());
    const auto events = sink.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, kToolError);
    EXPECT_EQ(BackupErrorKey(events.back().second), c.key) << events.back().second;
    if (!c.text.empty()) {
      EXPECT_EQ(events.back().second, c.text);
    }
    for (const auto& event : events) EXPECT_NE(event.first, kToolFinished);
  }
}

TEST(BackupRunner, MissingToolIsReportedAsNotStarted) {
  CTempFolder temp;
  CRecordingSink sink;
  CBackupRunner runner(sink, FastTimings());
  ASSERT_TRUE(runner.Start(temp.Path() / "backups", kUdid, (temp.Path() / "absent").string()));
  EXPECT_FALSE(runner.Wait());
  const std::vector<std::pair<int, std::string>> expected = {{kToolNotStarted, "NoBackupExe"}};
  EXPECT_EQ(sink.Events(), expected);
}

TEST(BackupRunner, SilentToolTripsTheStartWatchdogAndIsStopped) {
  CTempFolder temp;
  const auto tool = WriteFakeTool(temp.Path(), "", "sleep 30", 0);
  BackupTimings timings = FastTimings();
  timings.startWatchdog = std::chrono::milliseconds(300);
  CRecordingSink sink;
  const auto began = std::chrono::steady_clock::now();
  {
    CBackupRunner runner(sink, timings);
    ASSERT_TRUE(runner.Start(temp.Path() / "backups", kUdid, tool.string()));
    EXPECT_FALSE(runner.Wait());
  }
  // The runner's end waits for the tool: a tool left running would hold it for 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
  const auto events = sink.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), std::make_pair(int(kToolNotStarted), std::string("Win7NeedSp1")));
  for (const auto& event : events) EXPECT_NE(event.first, kToolStarted);
}

TEST(BackupRunner, SilencePastTheHeartbeatLimitAsksOnceUntilTheUserKeepsWaiting) {
  CTempFolder temp;
  const auto tool =
      WriteFakeTool(temp.Path(), kHead + kRequest + Bar(5, " Finished\n"), "sleep 30", 0);
  BackupTimings timings = FastTimings();
  timings.heartbeatLimit = 5;
  CRecordingSink sink;
  CBackupRunner runner(sink, timings);
  ASSERT_TRUE(runner.Start(temp.Path() / "backups", kUdid, tool.string()));
  ASSERT_TRUE(sink.WaitFor(kToolTimeout));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(sink.WaitFor(kToolTimeout, 2, std::chrono::milliseconds(1)));
  runner.KeepWaiting();
  EXPECT_TRUE(sink.WaitFor(kToolTimeout, 2));
  runner.Abort();
  EXPECT_FALSE(runner.Wait());
}

TEST(BackupRunner, AbortStopsTheToolAndNothingOfTheRunFollows) {
  CTempFolder temp;
  const std::string stopped = (temp.Path() / "stopped").string();
  // The trap is set before the tool speaks, as idevicebackup2 sets its handler first.
  const auto tool = WriteFakeTool(
      temp.Path(), kHead + kRequest + Bar(5, " Finished\n"), "while :; do sleep 0.1; done", 0,
      "trap 'echo yes > \"" + stopped + "\"; echo \"Backup Aborted.\"; exit 1' INT");
  CRecordingSink sink;
  CBackupRunner runner(sink, FastTimings());
  ASSERT_TRUE(runner.Start(temp.Path() / "backups", kUdid, tool.string()));
  ASSERT_TRUE(sink.WaitFor(-1));
  runner.Abort();
  const size_t seen = sink.Events().size();
  EXPECT_FALSE(runner.Wait());
  // The tool got the Ctrl-C it knows (so it can unlock the phone's sync lock) and ended.
  for (int i = 0; i < 100 && !std::filesystem::exists(stopped); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(std::filesystem::exists(stopped));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink.Events().size(), seen);
}

// A tool whose output the test hands in line by line.
class CScriptedTool : public IBackupTool {
 public:
  bool Start(const BackupToolRequest&, std::function<void(std::string_view)> onLine,
             std::function<void(int)> onExit, std::string&, bool&) override {
    m_onLine = std::move(onLine);
    m_onExit = std::move(onExit);
    return true;
  }
  void Stop(std::chrono::milliseconds) override { m_stopped = true; }
  std::function<void(std::string_view)> m_onLine;
  std::function<void(int)> m_onExit;
  bool m_stopped = false;
};

TEST(BackupRunner, ReportsOfAnEarlierRunChangeNothing) {
  CTempFolder temp;
  std::vector<CScriptedTool*> tools;
  CRecordingSink sink;
  CBackupRunner runner(sink, FastTimings(), [&] {
    auto tool = std::make_unique<CScriptedTool>();
    tools.push_back(tool.get());
    return tool;
  });
  ASSERT_TRUE(runner.Start(temp.Path() / "backups", kUdid));
  tools[0]->m_onLine("Backup directory is \"backups\"");
  ASSERT_TRUE(runner.Start(temp.Path() / "backups", kUdid));
  EXPECT_TRUE(tools[0]->m_stopped);
  const size_t before = sink.Events().size();
  tools[0]->m_onLine(Bar(50, " Finished").substr(1));
  tools[0]->m_onLine("Backup Successful.");
  tools[0]->m_onExit(0);
  EXPECT_EQ(sink.Events().size(), before);

  tools[1]->m_onLine(Bar(7, " Finished").substr(1));
  EXPECT_EQ(sink.Events().back(), std::make_pair(-1, std::string("7")));
}

TEST(BackupRunner, FolderQueryNamesTheDeviceFolderOnlyWithAPhone) {
  CRecordingSink sink;
  CBackupRunner runner(sink, FastTimings());
  runner.QueryDeviceFolder("/b", "");
  EXPECT_TRUE(sink.Events().empty());
  runner.QueryDeviceFolder("/b", kUdid);
  const std::vector<std::pair<int, std::string>> expected = {
      {kToolDeviceFolder, "/b/" + std::string(kUdid)}};
  EXPECT_EQ(sink.Events(), expected);
}

TEST(BackupRunner, SpaceIsShortBelow10GiBOr10Percent) {
  constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
  struct Case {
    const char* what;
    BackupSpace space;
    bool isShort;
  };
  const Case kCases[] = {
      {"12 GiB of 200 GiB is 6 %", {true, 12 * kGiB, 200 * kGiB}, true},
      {"12 GiB of 100 GiB is 12 %", {true, 12 * kGiB, 100 * kGiB}, false},
      {"9 GiB of a small disk", {true, 9 * kGiB, 20 * kGiB}, true},
      {"exactly 10240 MiB and 10 %", {true, 10 * kGiB, 100 * kGiB}, false},
      {"not measured", {false, 0, 0}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BackupSpaceShort(c.space), c.isShort);
  }
  CTempFolder temp;
  // A folder not made yet is measured on the disk that will hold it.
  EXPECT_TRUE(MeasureBackupSpace(temp.Path() / "not" / "yet").measured);
}

TEST(BackupRunner, ErrorTextIsTheKeysTextOrTheToolsOwn) {
  const LangLookup lang = [](const std::string& key) {
    return key == "UnlockBeforeRestore" ? std::string("Unlock first") : std::string();
  };
  EXPECT_EQ(BackupErrorText("3 ERROR: Could not connect to lockdownd, error code -17", lang),
            "Unlock first");
  EXPECT_EQ(BackupErrorText("5 No device found", lang), "DisConnect");
  EXPECT_EQ(BackupErrorText("ErrorCode 105: Insufficient free disk space", lang),
            "ErrorCode 105: Insufficient free disk space");
}

}  // namespace
}  // namespace tarsen::device
