// `tarsen device` and `tarsen backup-device` as a script runs them, on a machine without a phone
// or usbmuxd, and with a stand-in idevicebackup2 found on PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "DeviceTestSupport.h"
#include "tools/fixtures/BackupFixture.h"

namespace tarsen::device {
namespace {

namespace fs = std::filesystem;
using test::Bar;
using test::CTempFolder;
using test::WriteFakeTool;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts tarsen with `args` in an environment of its own: settings under `scratch`, no usbmuxd,
// and `toolFolder` (when given) first on PATH. Standard error goes to `errFd` when given.
pid_t StartTarsen(const fs::path& scratch, const std::vector<std::string>& args,
                  const fs::path& toolFolder, int errFd = -1) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(TARSEN_CLI_BINARY));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string home = (scratch / "home").string();
  const std::string socket = "UNIX:" + (scratch / "no-usbmuxd").string();
  const std::string path = toolFolder.empty() ? std::string(std::getenv("PATH"))
                                              : toolFolder.string() + ":" + std::getenv("PATH");
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TARSEN_HOME", home.c_str(), 1);
    setenv("USBMUXD_SOCKET_ADDRESS", socket.c_str(), 1);
    setenv("PATH", path.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    int in = open("/dev/null", O_RDONLY);
    int out = open((scratch / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = errFd >= 0
                  ? errFd
                  : open((scratch / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(TARSEN_CLI_BINARY, argv.data());
    _exit(127);
  }
  return pid;
}

RunResult Finish(const fs::path& scratch, pid_t pid) {
  RunResult result;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadAll(scratch / "stdout.txt");
  result.err = ReadAll(scratch / "stderr.txt");
  return result;
}

RunResult RunTarsen(const fs::path& scratch, const std::vector<std::string>& args,
                    const fs::path& toolFolder = {}) {
  return Finish(scratch, StartTarsen(scratch, args, toolFolder));
}

TEST(DeviceCli, WithoutAPhoneSaysSoAndExplainsUsbmuxd) {
  CTempFolder temp;
  RunResult run = RunTarsen(temp.Path(), {"device"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "no device connected");
  // The second line names usbmuxd and what to do: install it, or let it start.
  EXPECT_NE(run.out.find("usbmuxd", run.out.find('\n')), std::string::npos) << run.out;

  run = RunTarsen(temp.Path(), {"device", "info", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"devices\":[]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"running\":false"), std::string::npos) << run.out;

  run = RunTarsen(temp.Path(), {"device", "info", "--udid", "00008030-0001"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("tarsen device: no device 00008030-0001 connected", 0), 0u) << run.err;

  run = RunTarsen(temp.Path(), {"device", "restart"});
  EXPECT_EQ(run.status, 2);

  run = RunTarsen(temp.Path(), {"backup-device", "--out", (temp.Path() / "b").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("tarsen backup-device: no device connected (", 0), 0u) << run.err;
}

constexpr const char* kUdid = "00008030-001A2B3C4D5E6F70";

TEST(DeviceCli, BackupPrintsTheFinishedFolderOrWhatWentWrong) {
  CTempFolder temp;
  const fs::path tools = temp.Path() / "tools";
  fs::create_directories(tools);
  WriteFakeTool(tools,
                "Backup directory is \"b\"\nRequesting backup from device...\nFull backup mode.\n" +
                    Bar(0, " Finished\n") + Bar(100, " Finished\n") +
                    "Received 1 files from device.\nBackup Successful.\n",
                "mkdir -p \"$DIR/$UDID\" && : > \"$DIR/$UDID/Manifest.db\"", 0);
  const fs::path out = temp.Path() / "backups";
  RunResult run =
      RunTarsen(temp.Path(), {"backup-device", "--out", out.string(), "--udid", kUdid}, tools);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, (out / kUdid).string() + "\n");

  WriteFakeTool(
      tools, "Backup directory is \"b\"\nERROR: Could not connect to lockdownd, error code -17\n",
      "", 255);
  run = RunTarsen(temp.Path(), {"backup-device", "--out", out.string(), "--udid", kUdid}, tools);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "tarsen backup-device: Backup failed: Please unlock your iPhone before the backup "
            "starts. (ERROR: Could not connect to lockdownd, error code -17)\n");
}

TEST(DeviceCli, ScanReadsTheFinishedBackup) {
  CTempFolder temp;
  const fs::path tools = temp.Path() / "tools";
  fs::create_directories(tools);
  // What the phone sends: a backup with its manifest and Info.plist, here without app data.
  const fs::path sent = fixtures::BuildManifestDbBackup(temp.Path() / "sent", {}, {});
  WriteFakeTool(tools,
                "Backup directory is \"b\"\n" + Bar(100, " Finished\n") + "Backup Successful.\n",
                "mkdir -p \"$DIR/$UDID\" && cp -R '" + sent.string() + "/.' \"$DIR/$UDID/\"", 0);
  const fs::path out = temp.Path() / "backups";
  const RunResult run = RunTarsen(
      temp.Path(), {"backup-device", "--out", out.string(), "--udid", kUdid, "--scan"}, tools);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind((out / kUdid).string() + "\nCATEGORY", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("nothing found"), std::string::npos) << run.out;
}

TEST(DeviceCli, BackupDrawsItsProgressBarOnATerminal) {
  CTempFolder temp;
  const fs::path tools = temp.Path() / "tools";
  fs::create_directories(tools);
  WriteFakeTool(tools,
                "Backup directory is \"b\"\n" + Bar(0, " Finished\n") + Bar(42, " Finished\n") +
                    Bar(100, " Finished\n") + "Backup Successful.\n",
                "mkdir -p \"$DIR/$UDID\" && : > \"$DIR/$UDID/Manifest.db\"", 0);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t pid = StartTarsen(
      temp.Path(), {"backup-device", "--out", (temp.Path() / "b").string(), "--udid", kUdid}, tools,
      slave);
  close(slave);
  std::string drawn;
  char buffer[512];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) drawn.append(buffer, n);
  close(master);
  const RunResult run = Finish(temp.Path(), pid);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(drawn.find("backing up ["), std::string::npos) << drawn;
  EXPECT_NE(drawn.find(" 42%"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("100%"), std::string::npos) << drawn;
}

TEST(DeviceCli, CtrlCStopsTheToolAsCtrlCWould) {
  CTempFolder temp;
  const fs::path tools = temp.Path() / "tools";
  fs::create_directories(tools);
  const fs::path started = temp.Path() / "started";
  const fs::path stopped = temp.Path() / "stopped";
  WriteFakeTool(tools, "Backup directory is \"b\"\n" + Bar(3, " Finished\n"),
                "trap 'echo yes > \"" + stopped.string() + "\"; exit 1' INT\n: > \"" +
                    started.string() + "\"\nwhile :; do sleep 0.1; done",
                0);
  const pid_t pid =
      StartTarsen(temp.Path(),
                  {"backup-device", "--out", (temp.Path() / "b").string(), "--udid", kUdid}, tools);
  for (int i = 0; i < 200 && !fs::exists(started); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(started));
  kill(pid, SIGINT);
  const RunResult run = Finish(temp.Path(), pid);
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_TRUE(fs::exists(stopped));
}

}  // namespace
}  // namespace tarsen::device
