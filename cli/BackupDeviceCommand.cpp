// `tarsen backup-device`: a full backup of the connected iPhone with idevicebackup2, a progress
// bar on a terminal, and the finished backup folder on standard output, ready for `tarsen scan`
// (or scanned at once with --scan). A phone that encrypts its backups is backed up encrypted; the
// password is asked for when the backup is read.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/Config.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "device/BackupRunner.h"
#include "device/BackupToolOutput.h"
#include "device/DeviceCentre.h"
#include "device/UsbmuxdCheck.h"
#include "pipeline/Lang.h"

namespace tarsen::cli {
namespace {

const char kName[] = "backup-device";

const char kUsage[] =
    "Usage: tarsen backup-device [--out DIR] [--udid UDID] [--scan]\n"
    "\n"
    "Makes a full backup of the iPhone connected by USB with idevicebackup2\n"
    "(libimobiledevice-utils) into DIR/<UDID> and prints that folder. The phone must be\n"
    "unlocked and trust this computer; from iOS 16.1 on it asks for its passcode when the\n"
    "backup starts. A phone with backup encryption on is backed up encrypted: scan, show and\n"
    "export then ask for the backup password. Ctrl-C stops the backup (exit status 130).\n"
    "  --out DIR    where backups go (default: the desktop program's backup folder, else\n"
    "               ~/.local/share/tarsenkit/backup)\n"
    "  --udid UDID  the phone to back up when several are connected (see tarsen device)\n"
    "  --scan       scan the finished backup at once, as tarsen scan does\n";

// Prints what the run reports: the bar on a terminal, notes and the outcome on stderr.
class CBackupSink : public IEventSink {
 public:
  CBackupSink() : m_bar("backing up") {}
  void SetRunner(device::CBackupRunner* runner) { m_runner = runner; }
  void Progress(int percent) override { m_bar.Progress(percent); }
  void Result(int) override {}
  void BackupToolEvent(int code, const std::string& data) override {
    switch (code) {
      case device::kToolEncrypted:
        Note(GetLangTextOr("BackupEncryptedNote",
                           "the phone encrypts its backups: this backup is written encrypted, "
                           "and scan, show and export ask for its password"));
        break;
      case device::kToolTimeout:
        Note("the phone has not answered for a long time; still waiting (Ctrl-C stops)");
        if (m_runner) m_runner->KeepWaiting();
        break;
      case device::kToolFinished:
        m_folder = data;
        break;
      case device::kToolError:
      case device::kToolNotStarted: {
        std::lock_guard lock(m_lock);
        m_error = code == device::kToolNotStarted ? GetLangTextOr(data, data) : ErrorLine(data);
        break;
      }
      default:
        break;
    }
  }
  void Finish() { m_bar.Finish(); }
  std::string Error() {
    std::lock_guard lock(m_lock);
    return m_error;
  }
  const std::string& Folder() const { return m_folder; }

 private:
  // "Backup failed: <the text of the error's key> (<the tool's own line>)".
  static std::string ErrorLine(const std::string& errorText) {
    const std::string text = device::BackupErrorText(errorText, ProgramLangLookup());
    std::string line = GetLangTextOr("ConnectFailed", "Backup failed") + ": " + text;
    if (!device::BackupErrorKey(errorText).empty() && errorText.size() > 2) {
      line += " (" + TerminalText(errorText.substr(2)) + ")";
    }
    return line;
  }
  void Note(const std::string& text) {
    std::lock_guard lock(m_lock);
    // On a terminal the note starts below the bar, which has no line end yet.
    std::fprintf(stderr, "%starsen %s: %s\n", isatty(STDERR_FILENO) ? "\n" : "", kName,
                 text.c_str());
  }

  CTerminalProgress m_bar;
  device::CBackupRunner* m_runner = nullptr;
  std::mutex m_lock;
  std::string m_error;
  std::string m_folder;
};

// The one ready phone, or a failure line that says what the user must do.
int ChoosePhone(std::string& udid) {
  std::vector<device::DeviceInfo> devices;
  const bool listed = device::MakeDeviceCentre()->Devices(devices);
  if (!listed || devices.empty()) {
    const std::string key = device::UsbmuxdAdviceKey(device::CheckUsbmuxd());
    return Fail(kName,
                "no device connected" + (key.empty() ? "" : " (" + GetLangTextOr(key, key) + ")"));
  }
  if (devices.size() > 1) {
    std::string list;
    for (const auto& info : devices) list += "\n  " + info.udid + "  " + TerminalText(info.name);
    return Fail(kName, "several devices connected; choose one with --udid:" + list);
  }
  const device::DeviceInfo& phone = devices.front();
  switch (phone.state) {
    case device::DeviceState::kReady:
      udid = phone.udid;
      return kExitOk;
    case device::DeviceState::kLocked:
      return Fail(kName, GetLangTextOr("UnlockBeforeRestore", "UnlockBeforeRestore"));
    case device::DeviceState::kAwaitingTrust:
    case device::DeviceState::kNotTrusted:
      return Fail(kName, GetLangTextOr("UnlockAndTrust", "UnlockAndTrust"));
    case device::DeviceState::kUnreachable:
      break;
  }
  return Fail(kName, GetLangTextOr("ReConnect", "ReConnect"));
}

struct Options {
  std::string out;
  std::string udid;
  bool scan = false;
};

int RunBackupDevice(const Options& options) {
  std::string error;
  if (!LoadProgramTexts("", error)) {
    std::fprintf(stderr, "tarsen %s: warning: %s\n", kName, error.c_str());
  }
  const std::filesystem::path out = options.out.empty() ? device::DefaultDeviceBackupFolder()
                                                        : std::filesystem::path(options.out);
  std::string udid = options.udid;
  if (udid.empty()) {
    if (int status = ChoosePhone(udid)) return status;
  }
  if (!PrepareOutputFolder(out, {}, error)) return Fail(kName, error);
  if (device::BackupSpaceShort(device::MeasureBackupSpace(out))) {
    std::fprintf(stderr, "tarsen %s: warning: %s\n", kName,
                 FormatLangText("SpaceNotEnough", {out.string()}).c_str());
  }

  CBackupSink sink;
  bool finished = false;
  {
    device::CBackupRunner runner(sink);
    sink.SetRunner(&runner);
    SetInterruptAction([&runner] { runner.Abort(); });
    if (!runner.Start(out, udid)) {
      SetInterruptAction({});
      return Fail(kName, "cannot create the backup folder '" + out.string() + "'");
    }
    finished = runner.Wait();
    // Leaving the block waits for the tool, which a stop request asked to end.
  }
  SetInterruptAction({});
  sink.Finish();
  if (Interrupted()) {
    std::fprintf(stderr, "tarsen %s: stopped\n", kName);
    return kExitInterrupted;
  }
  if (!finished) {
    const std::string message = sink.Error();
    return Fail(kName, message.empty() ? "the backup failed" : message);
  }
  std::printf("%s\n", sink.Folder().c_str());
  std::fflush(stdout);
  if (options.scan) return RunCommandLine({"scan", sink.Folder()});
  return kExitOk;
}

std::function<int()> Declare(CLI::App& command) {
  auto options = std::make_shared<Options>();
  command.add_option("--out", options->out);
  command.add_option("--udid", options->udid);
  command.add_flag("--scan", options->scan);
  return [options] { return RunBackupDevice(*options); };
}

const CommandRegistrar kRegistrar({kName, "back up the connected iPhone, then read the backup",
                                   kUsage, Declare, 7});

}  // namespace
}  // namespace tarsen::cli
