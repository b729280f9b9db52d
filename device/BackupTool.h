// The external backup tool, `idevicebackup2 [-u UDID] backup --full FOLDER` from
// libimobiledevice-utils, run as a child process whose output comes back line by line. Behind an
// interface so that the runner can be driven by a recorded run in tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarsen::device {

struct BackupToolRequest {
  // Looked up on PATH unless it names a folder; the desktop and `tarsen backup-device` take the
  // one libimobiledevice-utils installs.
  std::string program = "idevicebackup2";
  std::filesystem::path backupFolder;  // the tool writes the backup into <folder>/<UDID>
  std::string udid;                    // empty: the one phone connected
};

// The tool's arguments after the program name.
std::vector<std::string> BackupToolArguments(const BackupToolRequest& request);

class IBackupTool {
 public:
  virtual ~IBackupTool() = default;
  // Starts the tool. `onLine` receives each output line (standard output and error together) and
  // then `onExit` the exit status once (128 + signal number when a signal ended it), both on the
  // tool's own reader thread. False with `error` set, and no callback, when it could not start
  // (`missing` tells whether the program was not found at all).
  virtual bool Start(const BackupToolRequest& request, std::function<void(std::string_view)> onLine,
                     std::function<void(int)> onExit, std::string& error, bool& missing) = 0;
  // Asks a running tool to stop as Ctrl-C would (it then unlocks the phone's sync lock), and
  // kills it when it is still running after `grace`. Returns at once; `onExit` still arrives.
  virtual void Stop(std::chrono::milliseconds grace) = 0;
};

// The child-process tool. Its destructor stops a tool still running and waits for its end.
std::unique_ptr<IBackupTool> MakeChildBackupTool();

}  // namespace tarsen::device
