// Event reports: fixed-size packets (start, exit, device and analysis milestones, memory trouble)
// sent over TCP to a report server by one background thread. No server is built in: reports go out
// only when the user's or the shipped Base.dat names one ("ReportServer=host:port" in section
// "Setting"), and nothing is sent while the machine identifier is empty.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarsen {

// Report packet: magic "QRV ", total length, version, type, machine identifier and message, packed
// little-endian.
inline constexpr size_t kReportPacketSize = 1104;
inline constexpr size_t kReportMagicOffset = 0;
inline constexpr size_t kReportLengthOffset = 4;
inline constexpr size_t kReportVersionOffset = 8;
inline constexpr size_t kReportTypeOffset = 10;
inline constexpr size_t kReportMachineIdOffset = 14;
inline constexpr size_t kReportMachineIdSize = 65;
inline constexpr size_t kReportMessageOffset = 79;
inline constexpr size_t kReportMessageSize = 1025;
inline constexpr uint16_t kReportPacketVersion = 257;
inline constexpr uint16_t kDefaultReportPort = 7000;

// Report types: the numbers are part of the packet.
enum ReportType : uint32_t {
  kReportStart = 0,
  kReportExit = 1,
  kReportDeviceConnected = 2,
  kReportDownloadBegin = 3,
  kReportDownloadDone = 4,
  kReportAnalysisSource = 5,
  kReportRecoveryType = 6,
  kReportBackupStart = 7,
  kReportBackupAbort = 8,
  kReportBackupEnd = 9,
  kReportAnalysisStart = 10,
  kReportAnalysisEnd = 11,
  kReportExportClick = 12,
  kReportRecoveryEnd = 15,
  kReportMemBeginError = 16,
  kReportMemEndError = 17,
  kReportMemState = 19,
  kReportMemBig = 20,
};

using ReportPacket = std::array<uint8_t, kReportPacketSize>;

// `text` + " --" + the program's file version, cut to 1024 bytes at a character boundary.
std::string ReportMessage(std::string_view text);
// The packet for `type`: the machine identifier (cut to 64 bytes) and the message as given (cut
// to 1024 bytes), each zero-terminated.
ReportPacket BuildReportPacket(uint32_t type, std::string_view machineId, std::string_view message);

struct ReportServer {
  std::string host;
  uint16_t port = kDefaultReportPort;
};
// "host", "host:port", "[v6 address]:port". Nothing for an empty or malformed value.
std::optional<ReportServer> ParseReportServer(std::string_view value);

// Reads "ReportServer" from the user's Base.dat, else the shipped one. False with `error` (the
// language text of "ServerIpErr") when a value is set but is not an address; no server then.
bool ConfigureReportsFromSettings(std::string& error);
// Sets the server (none: reports are dropped) and the machine identifier directly (tests, front
// ends with their own settings).
void ConfigureReports(std::optional<ReportServer> server, std::string machineId);
std::optional<ReportServer> ConfiguredReportServer();

// Starts the sender thread (once). StopReportSender sends what is queued for at most `grace`,
// then ends the thread; queued packets left after that are dropped.
void StartReportSender();
void StopReportSender(std::chrono::milliseconds grace);

// Builds the packet of `type` with ReportMessage(text) and queues it for the sender thread
// (queued), or sends it on this thread. False when nothing will be sent: no server, no machine
// identifier, the program exiting (queued), or an exit report before any report reached the server.
bool SendReport(uint32_t type, std::string_view text, bool queued);
// SendReport(type, "IPHONE:" + text, queued).
bool SendDeviceReport(uint32_t type, std::string_view text);

// The text of the start report: "1 <run count> <build tag> ver: <file version>   Svn: <build>
// OS: <os>   ID: <run id>" and the physical memory. Draws the run identifier and, with
// `countThisStart`, counts this start in the user's run counter (once per start); without, it
// shows the count the next start will report.
std::string BuildStartReportText(bool countThisStart = true);
// Queues the start report (type 0).
bool SendStartReport();

// Set by FatalExit: queued reports are no longer taken.
void SetReportsExiting();
// Empties the queue and forgets the server, the identifier, the connected flag, the exiting flag
// and the sender thread (tests).
void ResetReports();

}  // namespace tarsen
