// The diagnostics texts and packets byte by byte, and the event reports as a report server on the
// loopback interface receives them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <ctime>
#include <regex>

#include "diag/CheckedAlloc.h"
#include "diag/CrashHandler.h"
#include "diag/EventReport.h"
#include "diag/MachineInfo.h"
#include "diag/ProgramVersion.h"
#include "diag/RunLog.h"
#include "tests/diag/DiagTestEnv.h"
#include "tests/diag/LoopbackServer.h"

namespace tarsen {
namespace {

using testing::CPacketSink;
using testing::DiagTestEnv;

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The zero-terminated text of a packet field.
std::string Field(const std::string& packet, size_t offset, size_t size) {
  const std::string field = packet.substr(offset, size);
  return field.substr(0, field.find('\0'));
}

ReportServer Loopback(const CPacketSink& sink) { return {"127.0.0.1", sink.Port()}; }

TEST(FormatSize, UnitsAndRounding) {
  struct Case {
    const char* what;
    uint64_t bytes;
    const char* text;
  };
  const Case kCases[] = {
      {"zero", 0, "0(B)"},
      {"last byte count", 1023, "1023(B)"},
      {"one and a half kilobytes", 1536, "1.50(KB)"},
      {"just below a megabyte", (1u << 20) - 1, "1024.00(KB)"},
      {"megabytes drop the bytes beyond whole kilobytes", (5u << 20) + (512u << 10) + 1023,
       "5.50(MB)"},
      {"gigabytes", uint64_t{3} << 30, "3.00(GB)"},
      {"last gigabyte count", (uint64_t{1} << 40) - 1, "1024.00(GB)"},
      {"terabytes", uint64_t{5} << 39, "2.50(TB)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FormatSize(c.bytes), c.text);
  }
}

TEST(FormatNow, LocalTimeZeroPadded) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // 2024-03-03 01:05:07 UTC is 09:05:07 in Shanghai.
  EXPECT_EQ(FormatLocalTime(1709427907), "2024-03-03 09:05:07");
  old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
  tzset();
  EXPECT_TRUE(std::regex_match(FormatNow(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST(CrashNames, NoZeroPaddingSoMomentsCanShareAName) {
  EXPECT_EQ(CrashLogLine(9, 5, 7), "9:5:7 dexception\n");
  EXPECT_EQ(CrashDumpName(3, 3, 9, 5, 7), "33957.dmp");
  EXPECT_EQ(CrashDumpName(12, 31, 23, 59, 59), "1231235959.dmp");
  EXPECT_EQ(CrashDumpName(1, 12, 3, 4, 5), "112345.dmp");
  EXPECT_EQ(CrashDumpName(11, 2, 3, 4, 5), "112345.dmp") << "12 January and 2 November clash";
}

TEST(MachineIdentifier, ComposedAndCut) {
  struct Case {
    const char* what;
    std::string processor, disk, id;
  };
  const Case kCases[] = {
      {"both parts", "BFEBFBFF000906EA", "S4EVNX0N 123", "BFEBFBFF000906EA-_-S4EVNX0N-123"},
      {"no disk", "BFEBFBFF000906EA", "", "BFEBFBFF000906EA-_-"},
      {"disk cut so both hold 60", std::string(16, 'P'), std::string(50, 'D'),
       std::string(16, 'P') + "-_-" + std::string(44, 'D')},
      {"processor cut to 45", std::string(50, 'P'), std::string(20, 'D'),
       std::string(45, 'P') + "-_-" + std::string(15, 'D')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string id = ComposeMachineIdentifier(c.processor, c.disk);
    EXPECT_EQ(id, c.id);
    EXPECT_LE(id.size(), 64u);
  }
  const std::string mine = MachineIdentifier();
  EXPECT_NE(mine.find("-_-"), std::string::npos);
  EXPECT_EQ(mine.find(' '), std::string::npos);
}

TEST(MachineIdentifier, DiskSerialFromUdevOrSysfs) {
  fixtures::TempDir temp("tarsen-sysfs");
  const auto sys = temp.path() / "sys";
  const auto udev = temp.path() / "udev";
  // 8:2 is a partition of sda, whose serial only sysfs knows; 259:1 is described by udev.
  std::filesystem::create_directories(sys / "block/sda/sda2");
  std::filesystem::create_directories(sys / "block/sda/device");
  std::filesystem::create_directories(sys / "dev/block");
  fixtures::WriteFileBytes(sys / "block/sda/sda2/partition", "2\n");
  fixtures::WriteFileBytes(sys / "block/sda/device/vpd_pg80",
                           std::string("\0\x80\0\x0c", 4) + "  WD-WX41A  \n");
  std::filesystem::create_directory_symlink(sys / "block/sda/sda2", sys / "dev/block/8:2");
  std::filesystem::create_directories(udev);
  fixtures::WriteFileBytes(udev / "b259:1", "S:disk/by-id/nvme-x\nE:ID_SERIAL_SHORT= S4EV 01 \n");
  EXPECT_EQ(BlockDeviceSerial(8, 2, sys, udev), "WD-WX41A");
  EXPECT_EQ(BlockDeviceSerial(259, 1, sys, udev), "S4EV 01");
  EXPECT_EQ(BlockDeviceSerial(7, 0, sys, udev), "") << "unknown device";
}

TEST(ReportPacket, LayoutByteByByte) {
  const ReportPacket packet =
      BuildReportPacket(kReportMemEndError, "ID-_-SERIAL", "Mem end err: 5");
  const std::string bytes(packet.begin(), packet.end());
  ASSERT_EQ(bytes.size(), 1104u);
  EXPECT_EQ(bytes.substr(0, 4), "QRV ");
  EXPECT_EQ(Le32(bytes, 4), 1104u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[8]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(bytes[9]), 0x01) << "version 257, little-endian";
  EXPECT_EQ(Le32(bytes, 10), 17u);
  EXPECT_EQ(bytes.substr(14, 12), std::string("ID-_-SERIAL\0", 12));
  EXPECT_EQ(bytes.substr(79, 15), std::string("Mem end err: 5\0", 15));
  EXPECT_EQ(bytes.find_first_not_of('\0', 94), std::string::npos) << "zero-filled to the end";

  // Over-long fields stay zero-terminated inside their room.
  const ReportPacket full =
      BuildReportPacket(kReportStart, std::string(100, 'M'), std::string(2000, 'x'));
  const std::string fullBytes(full.begin(), full.end());
  EXPECT_EQ(Field(fullBytes, 14, 65), std::string(64, 'M'));
  EXPECT_EQ(Field(fullBytes, 79, 1025), std::string(1024, 'x'));
}

TEST(ReportPacket, MessageCarriesVersionAndIsCutAtACharacter) {
  EXPECT_EQ(ReportMessage("ID: 42"), "ID: 42 --" + ProgramFileVersion());
  // 1021 ASCII bytes and then three-byte characters: the cut may not split one.
  const std::string text = std::string(1021, 'a') + "数据数据";
  const std::string message = ReportMessage(text);
  EXPECT_EQ(message, std::string(1021, 'a') + "数");
}

TEST(ReportServerSetting, Parsed) {
  struct Case {
    const char* value;
    bool valid;
    const char* host;
    uint16_t port;
  };
  const Case kCases[] = {
      {"reports.example.org", true, "reports.example.org", 7000},
      {"127.0.0.1:7100", true, "127.0.0.1", 7100},
      {"[::1]:9000", true, "::1", 9000},
      {"host:", false, "", 0},
      {"host:99999", false, "", 0},
      {"host:12a", false, "", 0},
      {"http://x/y", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    const auto server = ParseReportServer(c.value);
    ASSERT_EQ(server.has_value(), c.valid);
    if (!server) continue;
    EXPECT_EQ(server->host, c.host);
    EXPECT_EQ(server->port, c.port);
  }
}

TEST(EventReports, QueuedPacketsReachTheServer) {
  DiagTestEnv env;
  CPacketSink sink;
  ConfigureReports(Loopback(sink), "MACHINE-_-DISK");
  StartReportSender();
  EXPECT_TRUE(SendDeviceReport(kReportBackupStart, "Backup Data Start"));
  EXPECT_TRUE(SendReport(kReportAnalysisEnd, "IPHONE:Analysis Data End", true));
  ASSERT_TRUE(sink.WaitFor(2));
  StopReportSender(std::chrono::milliseconds(1000));
  const auto packets = sink.Packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].size(), 1104u);
  EXPECT_EQ(Le32(packets[0], 10), 7u);
  EXPECT_EQ(Field(packets[0], 14, 65), "MACHINE-_-DISK");
  EXPECT_EQ(Field(packets[0], 79, 1025), "IPHONE:Backup Data Start --" + ProgramFileVersion());
  EXPECT_EQ(Le32(packets[1], 10), 11u);
  EXPECT_EQ(CheckedBytesInUse(), 0u) << "queued copies are released once sent";
}

TEST(EventReports, NothingSentWithoutServerOrIdentifier) {
  DiagTestEnv env;
  CPacketSink sink;
  std::string error;
  EXPECT_TRUE(ConfigureReportsFromSettings(error)) << error;
  EXPECT_FALSE(ConfiguredReportServer()) << "the shipped settings name no server";
  StartReportSender();
  EXPECT_FALSE(SendStartReport());
  EXPECT_FALSE(SendReport(kReportExit, "ID: 1", false));

  ConfigureReports(Loopback(sink), "");
  EXPECT_FALSE(SendDeviceReport(kReportBackupEnd, "Backup Data End")) << "no machine identifier";
  StopReportSender(std::chrono::milliseconds(500));
  EXPECT_TRUE(sink.Packets().empty());

  env.SetBase("ReportServer", "not a host:port:");
  EXPECT_FALSE(ConfigureReportsFromSettings(error));
  EXPECT_NE(error.find("not a host"), std::string::npos) << error;
  EXPECT_FALSE(ConfiguredReportServer());

  env.SetBase("ReportServer", "127.0.0.1:" + std::to_string(sink.Port()));
  EXPECT_TRUE(ConfigureReportsFromSettings(error));
  ASSERT_TRUE(ConfiguredReportServer());
  EXPECT_EQ(ConfiguredReportServer()->port, sink.Port());
}

TEST(EventReports, ExitReportOnlyAfterAnEarlierReportConnected) {
  DiagTestEnv env;
  CPacketSink sink;
  ConfigureReports(Loopback(sink), "M-_-");
  EXPECT_FALSE(SendReport(kReportExit, "ID: 7", false)) << "no earlier report connected";
  EXPECT_TRUE(SendReport(kReportAnalysisStart, "IPHONE:Recovery Folder", false));
  EXPECT_TRUE(SendReport(kReportExit, "ID: 7", false));
  ASSERT_TRUE(sink.WaitFor(2));
  EXPECT_EQ(Le32(sink.Packets()[1], 10), 1u);

  // A server that went away: the packet is dropped without complaint.
  ResetReports();
  {
    CPacketSink gone;
    ConfigureReports(ReportServer{"127.0.0.1", gone.Port()}, "M-_-");
  }
  EXPECT_FALSE(SendReport(kReportAnalysisStart, "IPHONE:x", false));
}

TEST(StartReport, TextAndRunCounterStoppingAt79) {
  DiagTestEnv env;
  const std::regex shape(
      R"(1 (\d+) TARSEN-0\.1\.0-LNX ver: (\S+)   Svn: (\d+)   OS: \d+\.\d+\.(32|64)   ID: (\d+)(   AllMem: \d+ FreeMem: \d+)?)");
  std::smatch match;
  std::vector<int> counts;
  for (int run = 1; run <= 81; ++run) {
    const std::string text = BuildStartReportText();
    ASSERT_TRUE(std::regex_match(text, match, shape)) << text;
    counts.push_back(std::stoi(match[1]));
    if (run == 1) {
      EXPECT_EQ(match[2].str(), ProgramFileVersion());
      EXPECT_EQ(std::stoul(match[3].str()), ProgramBuildNumber());
      EXPECT_EQ(match[5].str(), RunIdentifier());
      EXPECT_LT(std::stoul(match[5].str()), 1000000u);
    }
  }
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[78], 79);
  EXPECT_EQ(counts[79], 79) << "the 80th run";
  EXPECT_EQ(counts[80], 79);
}

TEST(CheckedAlloc, BlocksCountedAndOverrunsReportedOncePerTag) {
  DiagTestEnv env;
  CPacketSink sink;
  ConfigureReports(Loopback(sink), "M-_-");
  StartReportSender();

  auto* data = static_cast<uint8_t*>(CheckedAlloc(100, 5));
  EXPECT_EQ(CheckedBytesInUse(), 109u);
  EXPECT_EQ(std::count(data, data + 100, 0), 100) << "zeroed";
  CheckedFree(data);
  EXPECT_EQ(CheckedBytesInUse(), 0u);
  CheckedFree(nullptr);

  void* empty = CheckedAlloc(0, 5);
  ASSERT_NE(empty, nullptr);
  CheckedFree(empty);

  for (uint16_t tag : {5, 5, 6, 5}) {
    auto* block = static_cast<uint8_t*>(CheckedAlloc(16, tag));
    block[16] = 0;  // one byte past the data: the trailer mark
    CheckedFree(block);
  }

  // Memory that is not a checked block is reported once and left alone.
  uint8_t foreign[32] = {};
  CheckedFree(foreign + 8);
  CheckedFree(foreign + 8);

  // The sender has handed every packet over once it stops; the sink may still be reading them.
  StopReportSender(std::chrono::milliseconds(5000));
  EXPECT_EQ(CheckedBytesInUse(), 0u) << "overrun blocks and sent report copies are released";
  ASSERT_TRUE(sink.WaitFor(3));
  EXPECT_FALSE(sink.WaitFor(4, std::chrono::milliseconds(300)));
  const auto packets = sink.Packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(Le32(packets[2], 10), 16u);
  EXPECT_EQ(Field(packets[2], 79, 1025), "Mem begin err: 999   --" + ProgramFileVersion());
  EXPECT_EQ(Le32(packets[0], 10), 17u);
  EXPECT_EQ(Field(packets[0], 79, 1025), "Mem end err: 5   --" + ProgramFileVersion());
  EXPECT_EQ(Field(packets[1], 79, 1025), "Mem end err: 6   --" + ProgramFileVersion());
}

}  // namespace
}  // namespace tarsen
