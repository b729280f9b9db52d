// The one channel through which workers talk to a front-end. The GUI turns each call into a queued
// signal, the command line draws a progress bar. Kinds keep their historic message numbers because
// logs and the backup-tool protocol name them that way.
#pragma once

#include <string>

namespace tarsen {

enum EventKind : int {
  kEventProgress = 0x816D,    // analysis or backup progress, value = percent
  kEventResult = 0x8170,      // analysis result, value = panel
  kEventBackupTool = 0x816E,  // backup-tool protocol event
  kEventDownload = 0x8117,    // download progress, value = percent
};

// Which panel an analysis run asks the front-end to show.
enum ResultPanel : int {
  kPanelAccountChoice = 1,
  kPanelResults = 2,
  kPanelNothingFound = 4,
  kPanelStopped = 8,  // the user stopped the run; nothing it read is kept
};

// Called from worker threads; implementations must be thread-safe and must not throw.
class IEventSink {
 public:
  virtual ~IEventSink() = default;
  virtual void Progress(int percent) = 0;
  virtual void Result(int panel) = 0;
  virtual void BackupToolEvent(int code, const std::string& data) { (void)code, (void)data; }
  virtual void DownloadProgress(int percent) { (void)percent; }
  // A condition the user must be told about (a missing backup, no account found), named by its
  // language key; the front-end shows the localized text.
  virtual void UserMessage(const std::string& langKey) { (void)langKey; }
};

// Progress of one export, drawn by the progress window or by a terminal bar. Called from the export
// worker; implementations must be thread-safe and must not throw. Values are percent, 0 to 100.
class IExportProgress {
 public:
  virtual ~IExportProgress() = default;
  // 100 means the export has finished.
  virtual void SetProgress(int percent) = 0;
  virtual void AddProgress(double delta) = 0;
  // True once the user has closed the progress display; long exports stop at the next file.
  virtual bool StopRequested() const { return false; }
};

}  // namespace tarsen
