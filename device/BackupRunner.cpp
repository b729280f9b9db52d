// The backup run: starts the tool, turns its lines into protocol events, counts heartbeats on its
// own clock, and decides at the tool's end whether a usable backup was written. Success needs
// positive evidence (the tool's "Backup Successful.", exit status 0 and a manifest in the device
// folder), so that a tool that dies half-way is never reported as a finished backup.
#include "device/BackupRunner.h"

#include <sys/statvfs.h>

#include <system_error>

#include "app/shell/UserSettings.h"
#include "backup/BackupDiscovery.h"
#include "device/BackupToolOutput.h"

namespace tarsen::device {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kMinFreeMiB = 10240;
constexpr uint64_t kMinFreePercent = 10;

bool HoldsManifest(const fs::path& folder) {
  std::error_code ec;
  for (const std::string& marker : BackupMarkerFiles()) {
    if (fs::is_regular_file(folder / marker, ec)) return true;
  }
  return false;
}

}  // namespace

BackupSpace MeasureBackupSpace(const fs::path& folder) {
  BackupSpace space;
  std::error_code ec;
  fs::path probe = folder.empty() ? fs::path(".") : folder;
  // The folder is created only when the backup starts; its disk is that of its nearest parent.
  while (!fs::exists(probe, ec) && probe.has_parent_path() && probe.parent_path() != probe) {
    probe = probe.parent_path();
  }
  struct statvfs fsInfo {};
  if (statvfs(probe.c_str(), &fsInfo) != 0 || fsInfo.f_blocks == 0) return space;
  space.measured = true;
  space.freeBytes = static_cast<uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize;
  space.totalBytes = static_cast<uint64_t>(fsInfo.f_blocks) * fsInfo.f_frsize;
  return space;
}

bool BackupSpaceShort(const BackupSpace& space) {
  if (!space.measured) return false;
  const uint64_t freeMiB = space.freeBytes / kMiB;
  const uint64_t totalMiB = space.totalBytes / kMiB;
  if (freeMiB < kMinFreeMiB) return true;
  return totalMiB > 0 && freeMiB * 100 / totalMiB < kMinFreePercent;
}

std::string BackupErrorText(const std::string& errorText, const LangLookup& lang) {
  const std::string key = BackupErrorKey(errorText);
  return key.empty() ? errorText : LangTextOr(lang, key);
}

fs::path DefaultDeviceBackupFolder() {
  const std::string configured = ReadStorageSetting(kSettingBackupPath);
  return configured.empty() ? OwnBackupFolder() : fs::path(configured);
}

struct CBackupRunner::Run {
  uint32_t identity = 0;
  fs::path deviceFolder;
  std::unique_ptr<IBackupTool> tool;
  std::chrono::steady_clock::time_point startedAt;
  bool spoke = false;
  bool succeeded = false;  // the tool said "Backup Successful."
  bool encrypted = false;
  bool ended = false;  // the last event was sent, or the run was given up
  bool cancelled = false;
  bool finished = false;
  int heartbeats = 0;
  bool timeoutShown = false;
  int percent = -1;
  std::string lastError;  // the first error line, led by its BackupErrorCode digit
  std::string verdict;    // "Backup Failed (Error Code 105)." and the like
};

namespace {

struct PendingEvent {
  int code;  // -1: progress
  std::string data;
  int percent = 0;
};

void Send(IEventSink& sink, const std::vector<PendingEvent>& events) {
  for (const PendingEvent& event : events) {
    if (event.code < 0) {
      sink.Progress(event.percent);
    } else {
      sink.BackupToolEvent(event.code, event.data);
    }
  }
}

}  // namespace

CBackupRunner::CBackupRunner(IEventSink& sink, BackupTimings timings,
                             std::function<std::unique_ptr<IBackupTool>()> makeTool)
    : m_sink(sink), m_timings(timings), m_makeTool(std::move(makeTool)) {
  m_clock = std::thread([this] {
    std::unique_lock lock(m_lock);
    while (!m_closing) {
      m_changed.wait_for(lock, m_timings.heartbeat);
      if (m_closing) break;
      lock.unlock();
      Tick();
      lock.lock();
    }
  });
}

CBackupRunner::~CBackupRunner() {
  Abort();
  {
    std::lock_guard lock(m_lock);
    m_closing = true;
  }
  m_changed.notify_all();
  m_clock.join();
  // Destroyed outside the locks: a tool's destructor waits for its reader thread, which may be
  // about to call OnExit.
  std::vector<std::unique_ptr<IBackupTool>> tools;
  {
    std::lock_guard lock(m_lock);
    tools = std::move(m_retired);
    if (m_run && m_run->tool) tools.push_back(std::move(m_run->tool));
  }
  tools.clear();
}

uint32_t CBackupRunner::NewRunIdentity() {
  static uint32_t last = 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  uint32_t identity = static_cast<uint32_t>(ms) & 0xFFFFFF;
  if (identity == last) identity = (identity + 1) & 0xFFFFFF;
  if (identity == 0) identity = 1;
  last = identity;
  return identity;
}

bool CBackupRunner::Start(const fs::path& backupFolder, const std::string& udid,
                          const std::string& program) {
  std::lock_guard emit(m_emitLock);
  Abort();
  if (udid.empty() || backupFolder.empty()) return false;
  std::error_code ec;
  fs::create_directories(backupFolder, ec);
  if (!fs::is_directory(backupFolder, ec)) return false;

  auto run = std::make_unique<Run>();
  run->identity = NewRunIdentity();
  run->deviceFolder = backupFolder / udid;
  run->startedAt = std::chrono::steady_clock::now();
  run->tool = m_makeTool();
  const uint32_t identity = run->identity;
  BackupToolRequest request;
  request.program = program;
  request.backupFolder = backupFolder;
  request.udid = udid;
  std::string error;
  bool missing = false;
  // The callbacks wait for m_emitLock, which this thread holds until the run is in place.
  const bool started = run->tool->Start(
      request, [this, identity](std::string_view line) { OnLine(identity, line); },
      [this, identity](int status) { OnExit(identity, status); }, error, missing);
  const std::string folder = run->deviceFolder.string();
  {
    std::unique_lock lock(m_lock);
    if (m_run && m_run->tool) m_retired.push_back(std::move(m_run->tool));
    m_run = std::move(run);
    if (!started) EndRun(lock);
  }
  if (!started) {
    m_sink.BackupToolEvent(kToolNotStarted, missing ? "NoBackupExe" : "Win7NeedSp1");
    return true;
  }
  m_sink.BackupToolEvent(kToolDeviceFolder, folder);
  return true;
}

void CBackupRunner::QueryDeviceFolder(const fs::path& backupFolder, const std::string& udid) {
  if (udid.empty() || backupFolder.empty()) return;
  std::lock_guard emit(m_emitLock);
  m_sink.BackupToolEvent(kToolDeviceFolder, (backupFolder / udid).string());
}

void CBackupRunner::KeepWaiting() {
  std::lock_guard lock(m_lock);
  if (m_run) m_run->heartbeats = 0;
}

void CBackupRunner::Abort() {
  std::lock_guard emit(m_emitLock);
  std::unique_lock lock(m_lock);
  if (!m_run || m_run->ended) return;
  m_run->cancelled = true;
  if (m_run->tool) m_run->tool->Stop(m_timings.stopGrace);
  EndRun(lock);
}

bool CBackupRunner::Wait() {
  {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return !m_run || m_run->ended; });
  }
  // The run ends before its last event is sent; that event is sent under m_emitLock.
  std::lock_guard emit(m_emitLock);
  std::lock_guard lock(m_lock);
  return m_run && m_run->finished;
}

void CBackupRunner::EndRun(std::unique_lock<std::mutex>& lock) {
  (void)lock;
  m_run->ended = true;
  m_changed.notify_all();
}

void CBackupRunner::OnLine(uint32_t identity, std::string_view line) {
  std::lock_guard emit(m_emitLock);
  std::vector<PendingEvent> events;
  {
    std::lock_guard lock(m_lock);
    if (!m_run || m_run->identity != identity || m_run->ended) return;
    Run& run = *m_run;
    if (!run.spoke) {
      run.spoke = true;
      events.push_back({kToolStarted, {}});
    }
    const ToolLine parsed = ParseBackupToolLine(line);
    switch (parsed.kind) {
      case ToolLineKind::kOverallProgress:
        run.heartbeats = 0;
        if (parsed.percent != run.percent) {
          run.percent = parsed.percent;
          events.push_back({-1, {}, parsed.percent});
        }
        break;
      case ToolLineKind::kFileProgress:
        run.heartbeats = 0;
        break;
      case ToolLineKind::kEncrypted:
        if (!run.encrypted) events.push_back({kToolEncrypted, {}});
        run.encrypted = true;
        break;
      case ToolLineKind::kSuccess:
        run.succeeded = true;
        break;
      case ToolLineKind::kError:
        // The first error names the cause; what follows is usually its consequence.
        if (run.lastError.empty()) {
          run.lastError = parsed.code == kBackupShowLine
                              ? std::string(line)
                              : std::to_string(parsed.code) + " " + std::string(line);
        }
        break;
      case ToolLineKind::kEnded:
        run.verdict = std::string(line);
        break;
      case ToolLineKind::kOther:
        break;
    }
  }
  Send(m_sink, events);
}

void CBackupRunner::OnExit(uint32_t identity, int status) {
  std::lock_guard emit(m_emitLock);
  std::vector<PendingEvent> events;
  {
    std::unique_lock lock(m_lock);
    if (!m_run || m_run->identity != identity || m_run->ended) return;
    Run& run = *m_run;
    if (run.succeeded && status == 0 && HoldsManifest(run.deviceFolder)) {
      run.finished = true;
      events.push_back({kToolFinished, run.deviceFolder.string()});
    } else {
      std::string text = run.lastError;
      if (text.empty() && run.succeeded && status == 0) {
        text = std::to_string(kBackupFailed) + " no manifest in " + run.deviceFolder.string();
      }
      if (text.empty()) {
        text = std::to_string(kBackupFailed) + " " +
               (run.verdict.empty() ? "idevicebackup2 ended with status " + std::to_string(status)
                                    : run.verdict);
      }
      events.push_back({kToolError, text});
    }
    EndRun(lock);
  }
  Send(m_sink, events);
}

void CBackupRunner::Tick() {
  std::lock_guard emit(m_emitLock);
  std::vector<PendingEvent> events;
  {
    std::unique_lock lock(m_lock);
    if (!m_run || m_run->ended) return;
    Run& run = *m_run;
    if (!run.spoke) {
      if (std::chrono::steady_clock::now() - run.startedAt >= m_timings.startWatchdog) {
        // Started but silent: whatever runs there is not a backup tool we can follow.
        run.cancelled = true;
        run.tool->Stop(m_timings.stopGrace);
        events.push_back({kToolNotStarted, "Win7NeedSp1"});
        EndRun(lock);
      }
    } else if (++run.heartbeats > m_timings.heartbeatLimit) {
      if (!run.timeoutShown) {
        run.timeoutShown = true;
        events.push_back({kToolTimeout, {}});
      }
    } else {
      run.timeoutShown = false;
    }
  }
  Send(m_sink, events);
}

}  // namespace tarsen::device
