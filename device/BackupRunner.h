// A full backup of the connected phone into the program's backup folder, made by the external
// backup tool and reported to a front-end through IEventSink: progress as percent, and the tool's
// protocol events (BackupToolEvent) below. The desktop and `tarsen backup-device` share it; it
// holds no window state and shows nothing itself.
//
// How a front-end uses it:
//   CBackupRunner runner(sink);                  // sink: the front-end's IEventSink
//   CheckBackupSpace(folder)                     // warn first when the disk is short
//   runner.Start(folder, udid)                   // events arrive on the runner's threads
//   on kToolTimeout: runner.KeepWaiting() or runner.Abort()
//   on kToolFinished: analyse the folder in `data` (CAnalysisDriver), as any listed backup
//   on kToolError: show BackupErrorText(data, lang)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/Events.h"
#include "core/LangLookup.h"
#include "device/BackupTool.h"

namespace tarsen::device {

// Codes of IEventSink::BackupToolEvent. The first seven keep the numbers of the tool-to-window
// protocol (wParam of message 0x816E); the two data messages of that protocol have numbers of
// their own here.
enum BackupToolEventCode : int {
  kToolProgress = 0,     // not sent: progress arrives through IEventSink::Progress
  kToolFinished = 1,     // data = the finished device backup folder, ready for analysis
  kToolError = 2,        // data = the last tool error text (BackupErrorText)
  kToolHeartbeat = 3,    // not sent: counted inside the runner
  kToolTimeout = 4,      // no progress for kHeartbeatLimit heartbeats; answer KeepWaiting or Abort
  kToolStarted = 256,    // the tool runs and has spoken
  kToolEncrypted = 257,  // the phone encrypts its backups: the backup is written encrypted and
                         // its password is asked for when it is read
  kToolDeviceFolder = 0x10000,  // data = <backup folder>/<UDID>, where the backup lands
  kToolNotStarted = 0x10001,    // data = "NoBackupExe" (tool missing) or "Win7NeedSp1" (it never
                                // spoke within the start watchdog), a language key
};

struct BackupTimings {
  std::chrono::milliseconds heartbeat{5000};       // the tool is looked at this often
  int heartbeatLimit = 60;                         // heartbeats without progress before a time-out
  std::chrono::milliseconds startWatchdog{30000};  // the tool must have spoken by then
  std::chrono::milliseconds stopGrace{10000};      // from the stop request to the kill
};

// Free space of the disk holding a backup folder (the nearest existing parent is measured).
struct BackupSpace {
  bool measured = false;  // false when the system could not tell; the check then passes
  uint64_t freeBytes = 0;
  uint64_t totalBytes = 0;
};
BackupSpace MeasureBackupSpace(const std::filesystem::path& folder);
// True when a backup should not be made there without a warning: less than 10240 MiB free, or
// less than 10 % of the disk (in whole MiB). An unmeasured disk is never short.
bool BackupSpaceShort(const BackupSpace& space);

// The text to show for a kToolError: the language text of the key its leading digit names
// (BackupErrorKey), else the text as the tool gave it.
std::string BackupErrorText(const std::string& errorText, const LangLookup& lang);

// Where `tarsen backup-device` and the desktop put device backups when no folder is given: the
// user's BackupPath setting when set, else the program's own backup folder.
std::filesystem::path DefaultDeviceBackupFolder();

class CBackupRunner {
 public:
  // `sink` must outlive the runner. `makeTool` makes the tool of each run (tests pass a recorder).
  explicit CBackupRunner(
      IEventSink& sink, BackupTimings timings = {},
      std::function<std::unique_ptr<IBackupTool>()> makeTool = MakeChildBackupTool);
  ~CBackupRunner();
  CBackupRunner(const CBackupRunner&) = delete;
  CBackupRunner& operator=(const CBackupRunner&) = delete;

  // Starts a full backup of the phone `udid` (empty: the one connected) into `backupFolder`,
  // created when missing. An earlier run still going is aborted first. Returns false when the
  // folder cannot be created; a tool that cannot run is reported as kToolNotStarted.
  bool Start(const std::filesystem::path& backupFolder, const std::string& udid,
             const std::string& program = "idevicebackup2");
  // The folder query: reports kToolDeviceFolder for the phone `udid` without starting anything
  // (the tool names the device folder by the phone's UDID). Nothing happens without a phone.
  void QueryDeviceFolder(const std::filesystem::path& backupFolder, const std::string& udid);
  // The answer "keep waiting" to kToolTimeout.
  void KeepWaiting();
  // Gives the run up: the tool is asked to stop (and killed after the grace time), and no event
  // of this run reaches the sink after Abort returns. Safe to call at any time.
  void Abort();
  // Blocks until the current run has sent its last event (finished, error, not started) or was
  // aborted. True when it finished.
  bool Wait();

  // Draws the 24-bit identity of a run from the monotonic clock; never 0.
  static uint32_t NewRunIdentity();

 private:
  struct Run;
  void OnLine(uint32_t identity, std::string_view line);
  void OnExit(uint32_t identity, int status);
  void Tick();
  void EndRun(std::unique_lock<std::mutex>& lock);

  IEventSink& m_sink;
  const BackupTimings m_timings;
  std::function<std::unique_ptr<IBackupTool>()> m_makeTool;

  // Held while a handler decides and sends its events, so that Abort (which takes it too) returns
  // only after any event in flight; recursive, as a sink may call Abort or Start from an event.
  std::recursive_mutex m_emitLock;
  std::mutex m_lock;  // the run's state; taken after m_emitLock
  std::condition_variable m_changed;
  std::unique_ptr<Run> m_run;
  // Tools of aborted runs, kept until they have ended: their reader threads call back into us.
  std::vector<std::unique_ptr<IBackupTool>> m_retired;
  bool m_closing = false;
  std::thread m_clock;
};

}  // namespace tarsen::device
