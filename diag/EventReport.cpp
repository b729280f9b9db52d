#include "diag/EventReport.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "app/shell/Config.h"
#include "app/shell/IniFile.h"
#include "app/shell/UserSettings.h"
#include "core/Paths.h"
#include "diag/CheckedAlloc.h"
#include "diag/MachineInfo.h"
#include "diag/ProgramVersion.h"

namespace tarsen {
namespace {

constexpr size_t kReportMessageMaxBytes = kReportMessageSize - 1;
constexpr size_t kReportMachineIdMaxBytes = kReportMachineIdSize - 1;
constexpr uint16_t kQueuedPacketTag = 268;
// A server that does not answer must not hold the exit report or the queue for long.
constexpr int kConnectTimeoutMs = 5000;

struct QueuedPacket {
  uint8_t* data = nullptr;
  size_t size = 0;
};

struct ReportState {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<QueuedPacket> queue;
  std::optional<ReportServer> server;
  std::string machineId;
  std::thread sender;
  bool stopping = false;
  std::chrono::steady_clock::time_point stopDeadline;
  std::atomic<bool> connectedOnce{false};
  std::atomic<bool> exiting{false};
};

// Never destroyed: a fatal exit may end the process while the sender thread still runs.
ReportState& State() {
  static ReportState* state = new ReportState;
  return *state;
}

void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Longest prefix of at most `limit` bytes that does not end inside a UTF-8 character.
std::string_view CutUtf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// One TCP connection per packet, as the server expects. True once the packet was handed over.
bool SendPacketTo(const ReportServer& server, const uint8_t* data, size_t size) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(server.host.c_str(), std::to_string(server.port).c_str(), &hints, &found) != 0)
    return false;
  bool delivered = false;
  for (addrinfo* address = found; address && !delivered; address = address->ai_next) {
    const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address->ai_protocol);
    if (fd < 0) continue;
    bool connected = connect(fd, address->ai_addr, address->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      connected = poll(&wait, 1, kConnectTimeoutMs) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (connected) {
      // Blocking from here on, with a send time-out in place of the connect wait.
      const int flags = fcntl(fd, F_GETFL);
      timeval limit{kConnectTimeoutMs / 1000, 0};
      delivered = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
                  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
                  SendAll(fd, data, size);
    }
    close(fd);
  }
  freeaddrinfo(found);
  return delivered;
}

bool Deliver(const uint8_t* data, size_t size) {
  std::optional<ReportServer> server;
  {
    std::lock_guard lock(State().lock);
    server = State().server;
  }
  if (!server || size < 4) return false;
  const bool delivered = SendPacketTo(*server, data, size);
  if (delivered) State().connectedOnce = true;
  return delivered;
}

void SenderLoop() {
  ReportState& state = State();
  for (;;) {
    QueuedPacket packet;
    {
      std::unique_lock lock(state.lock);
      state.wake.wait(lock, [&] { return state.stopping || !state.queue.empty(); });
      if (state.queue.empty() || state.exiting) break;
      if (state.stopping && std::chrono::steady_clock::now() > state.stopDeadline) break;
      packet = state.queue.front();
      state.queue.pop_front();
    }
    Deliver(packet.data, packet.size);
    CheckedFree(packet.data);
  }
}

void DropQueue() {
  std::deque<QueuedPacket> dropped;
  {
    std::lock_guard lock(State().lock);
    dropped.swap(State().queue);
  }
  for (const QueuedPacket& packet : dropped) CheckedFree(packet.data);
}

std::string BaseSetting(std::string_view key) {
  std::string value = CIniFile::Load(ConfigFolder() / "Base.dat").Get("Setting", key);
  if (value.empty()) value = CIniFile::Load(DataFolder() / "Base.dat").Get("Setting", key);
  return value;
}

}  // namespace

std::string ReportMessage(std::string_view text) {
  const std::string message = std::string(text) + " --" + ProgramFileVersion();
  return std::string(CutUtf8(message, kReportMessageMaxBytes));
}

ReportPacket BuildReportPacket(uint32_t type, std::string_view machineId,
                               std::string_view message) {
  ReportPacket packet{};
  std::memcpy(packet.data() + kReportMagicOffset, "QRV ", 4);
  PutLe32(packet.data() + kReportLengthOffset, kReportPacketSize);
  PutLe16(packet.data() + kReportVersionOffset, kReportPacketVersion);
  PutLe32(packet.data() + kReportTypeOffset, type);
  const std::string_view id = CutUtf8(machineId, kReportMachineIdMaxBytes);
  std::memcpy(packet.data() + kReportMachineIdOffset, id.data(), id.size());
  const std::string_view text = CutUtf8(message, kReportMessageMaxBytes);
  std::memcpy(packet.data() + kReportMessageOffset, text.data(), text.size());
  return packet;
}

std::optional<ReportServer> ParseReportServer(std::string_view value) {
  ReportServer server;
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    server.host = std::string(value.substr(1, close - 1));
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    const size_t colon = value.find(':');
    if (colon != std::string_view::npos && value.find(':', colon + 1) != std::string_view::npos)
      return std::nullopt;
    server.host = std::string(value.substr(0, colon));
    if (colon != std::string_view::npos) port = value.substr(colon + 1);
  }
  if (server.host.empty()) return std::nullopt;
  for (char c : server.host) {
    if (c == ' ' || c == '/' || c == '\t' || static_cast<unsigned char>(c) < 0x20)
      return std::nullopt;
  }
  if (!port.empty() || (value.size() && value.back() == ':')) {
    unsigned number = 0;
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number == 0 || number > 65535) return std::nullopt;
    server.port = static_cast<uint16_t>(number);
  }
  return server;
}

bool ConfigureReportsFromSettings(std::string& error) {
  const std::string value = BaseSetting("ReportServer");
  std::optional<ReportServer> server;
  bool ok = true;
  if (!value.empty()) {
    server = ParseReportServer(value);
    if (!server) {
      error = GetLangTextOr("ServerIpErr", "The report server address is not valid.") + " (" +
              value + ")";
      ok = false;
    }
  }
  ConfigureReports(server, server ? MachineIdentifier() : std::string());
  return ok;
}

void ConfigureReports(std::optional<ReportServer> server, std::string machineId) {
  std::lock_guard lock(State().lock);
  State().server = std::move(server);
  State().machineId = std::move(machineId);
}

std::optional<ReportServer> ConfiguredReportServer() {
  std::lock_guard lock(State().lock);
  return State().server;
}

void StartReportSender() {
  std::lock_guard lock(State().lock);
  if (State().sender.joinable()) return;
  State().stopping = false;
  State().sender = std::thread(SenderLoop);
}

void StopReportSender(std::chrono::milliseconds grace) {
  std::thread sender;
  {
    std::lock_guard lock(State().lock);
    State().stopping = true;
    State().stopDeadline = std::chrono::steady_clock::now() + grace;
    sender = std::move(State().sender);
  }
  State().wake.notify_all();
  if (sender.joinable()) sender.join();
  DropQueue();
}

bool SendReport(uint32_t type, std::string_view text, bool queued) {
  ReportState& state = State();
  std::string machineId;
  {
    std::lock_guard lock(state.lock);
    if (!state.server) return false;
    machineId = state.machineId;
  }
  if (machineId.empty()) return false;
  const ReportPacket packet = BuildReportPacket(type, machineId, ReportMessage(text));
  if (!queued) {
    // An offline machine must not wait for a connection at exit.
    if (type == kReportExit && !state.connectedOnce) return false;
    return Deliver(packet.data(), packet.size());
  }
  if (state.exiting) return false;
  auto* copy = static_cast<uint8_t*>(CheckedAlloc(packet.size(), kQueuedPacketTag));
  std::memcpy(copy, packet.data(), packet.size());
  {
    std::lock_guard lock(state.lock);
    state.queue.push_back({copy, packet.size()});
  }
  state.wake.notify_one();
  return true;
}

bool SendDeviceReport(uint32_t type, std::string_view text) {
  return SendReport(type, "IPHONE:" + std::string(text), true);
}

std::string BuildStartReportText(bool countThisStart) {
  const std::string runId = DrawRunIdentifier();
  int runCount = 1;
  std::string stored;
  if (countThisStart) {
    runCount = UpdateRunCounter();
  } else if (ReadProductValue("RunNum", stored)) {
    runCount = static_cast<unsigned char>(stored[0]) - 47;
  }
  std::string text = "1 " + std::to_string(runCount) + " " + BuildTag() +
                     " ver: " + ProgramFileVersion() +
                     "   Svn: " + std::to_string(ProgramBuildNumber() & 0xFFFF) +
                     "   OS: " + OsVersionString() + "   ID: " + runId;
  const MemoryStatus memory = PhysicalMemory();
  if (memory.known) {
    text += "   AllMem: " + std::to_string(memory.totalMiB) +
            " FreeMem: " + std::to_string(memory.availableMiB);
  }
  return text;
}

bool SendStartReport() { return SendReport(kReportStart, BuildStartReportText(), true); }

void SetReportsExiting() {
  State().exiting = true;
  State().wake.notify_all();
}

void ResetReports() {
  StopReportSender(std::chrono::milliseconds(0));
  std::lock_guard lock(State().lock);
  State().server.reset();
  State().machineId.clear();
  State().stopping = false;
  State().connectedOnce = false;
  State().exiting = false;
}

}  // namespace tarsen
