// idevicebackup2 as a child process. It runs in a process group of its own with the default signal
// dispositions and an empty signal mask (the command line blocks SIGINT in every thread and a
// spawned program would inherit that), reads nothing (standard input is /dev/null, so a password
// prompt can never hang it), and writes both output streams into one pipe.
#include "device/BackupTool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "device/BackupToolOutput.h"

extern char** environ;

namespace tarsen::device {

std::vector<std::string> BackupToolArguments(const BackupToolRequest& request) {
  std::vector<std::string> args;
  if (!request.udid.empty()) {
    args.push_back("-u");
    args.push_back(request.udid);
  }
  args.push_back("backup");
  args.push_back("--full");
  args.push_back(request.backupFolder.string());
  return args;
}

namespace {

class CChildBackupTool : public IBackupTool {
 public:
  ~CChildBackupTool() override {
    Stop(std::chrono::seconds(10));
    if (m_reader.joinable()) m_reader.join();
    {
      std::lock_guard lock(m_lock);
      m_closing = true;
    }
    m_wake.notify_all();
    if (m_killer.joinable()) m_killer.join();
  }

  bool Start(const BackupToolRequest& request, std::function<void(std::string_view)> onLine,
             std::function<void(int)> onExit, std::string& error, bool& missing) override {
    missing = false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      error = std::string("cannot create a pipe: ") + std::strerror(errno);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Its own group: Ctrl-C on the terminal reaches only us, and we decide how the tool stops.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> args = BackupToolArguments(request);
    args.insert(args.begin(), request.program);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int status =
        posix_spawnp(&pid, request.program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (status != 0) {
      close(fds[0]);
      missing = status == ENOENT;
      error = "cannot run " + request.program + ": " + std::strerror(status);
      return false;
    }
    {
      std::lock_guard lock(m_lock);
      m_pid = pid;
      m_running = true;
    }
    m_reader = std::thread([this, fd = fds[0], pid, onLine = std::move(onLine),
                            onExit = std::move(onExit)] { Read(fd, pid, onLine, onExit); });
    return true;
  }

  void Stop(std::chrono::milliseconds grace) override {
    std::lock_guard lock(m_lock);
    if (!m_running || m_stopping) return;
    m_stopping = true;
    kill(-m_pid, SIGINT);
    m_killer = std::thread([this, grace] {
      std::unique_lock lock(m_lock);
      if (!m_wake.wait_for(lock, grace, [this] { return !m_running || m_closing; }) && m_running) {
        // The tool waits on the phone and reads its stop flag only between messages.
        kill(-m_pid, SIGKILL);
      }
    });
  }

 private:
  void Read(int fd, pid_t pid, const std::function<void(std::string_view)>& onLine,
            const std::function<void(int)>& onExit) {
    CToolLineSplitter splitter(onLine);
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        splitter.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    splitter.Finish();
    close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      // Reaped: the pid may now be reused, so no signal may reach it any more.
      std::lock_guard lock(m_lock);
      m_running = false;
    }
    m_wake.notify_all();
    onExit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  pid_t m_pid = -1;
  bool m_running = false;
  bool m_stopping = false;
  bool m_closing = false;
  std::thread m_reader;
  std::thread m_killer;
};

}  // namespace

std::unique_ptr<IBackupTool> MakeChildBackupTool() { return std::make_unique<CChildBackupTool>(); }

}  // namespace tarsen::device
