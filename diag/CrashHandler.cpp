// Everything that runs inside the signal handler is async-signal-safe: no locks, no allocation,
// no stdio. The local time comes from the zone offset taken at installation (a change of daylight
// saving time during the run puts the crash time an hour off), and the paths are prepared then.
#include "diag/CrashHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>

#include "core/Paths.h"
#include "diag/ProgramVersion.h"

namespace tarsen {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kMaxFrames = 64;

char g_folder[3072];
char g_version[64];
char g_reason[512];
long g_utcOffset = 0;
std::atomic<bool> g_crashing{false};
alignas(16) char g_altStack[64 * 1024];

// A fixed buffer that text and decimal numbers are appended to; silently cut when full.
struct Line {
  char text[4096];
  size_t length = 0;
  Line& Add(const char* part) {
    while (*part && length + 1 < sizeof text) text[length++] = *part++;
    text[length] = 0;
    return *this;
  }
  Line& Number(unsigned long long value, int width = 0) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value && count < 24);
    while (count < width && length + 1 < sizeof text) text[length++] = '0', --width;
    while (count > 0 && length + 1 < sizeof text) text[length++] = digits[--count];
    text[length] = 0;
    return *this;
  }
  Line& Hex(uintptr_t value) {
    Add("0x");
    char digits[2 * sizeof value];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value);
    while (count > 0 && length + 1 < sizeof text) text[length++] = digits[--count];
    text[length] = 0;
    return *this;
  }
};

void WriteLine(int fd, const Line& line) {
  size_t done = 0;
  while (done < line.length) {
    const ssize_t written = write(fd, line.text + done, line.length - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

struct Civil {
  long long year;
  unsigned month, day, hour, minute, second;
};

// Days-to-date after H. Hinnant's public-domain algorithm; pure arithmetic.
Civil CivilFromSeconds(long long seconds) {
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  if (rest < 0) rest += 86400, --days;
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  Civil civil{};
  civil.day = dayOfYear - (153 * mp + 2) / 5 + 1;
  civil.month = mp < 10 ? mp + 3 : mp - 9;
  civil.year = static_cast<long long>(yearOfEra) + era * 400 + (civil.month <= 2);
  civil.hour = static_cast<unsigned>(rest / 3600);
  civil.minute = static_cast<unsigned>(rest / 60 % 60);
  civil.second = static_cast<unsigned>(rest % 60);
  return civil;
}

void FormatLogLine(Line& line, unsigned hour, unsigned minute, unsigned second) {
  line.Number(hour).Add(":").Number(minute).Add(":").Number(second).Add(" dexception\n");
}

void FormatDumpName(Line& line, unsigned month, unsigned day, unsigned hour, unsigned minute,
                    unsigned second) {
  line.Number(month).Number(day).Number(hour).Number(minute).Number(second).Add(".dmp");
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV (segmentation fault)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGFPE:
      return "SIGFPE (arithmetic fault)";
    case SIGABRT:
      return "SIGABRT (abort)";
    case SIGTRAP:
      return "SIGTRAP (trap)";
    case SIGSYS:
      return "SIGSYS (bad system call)";
  }
  return "fatal signal";
}

void CopyFile(const char* path, int out) {
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char buffer[4096];
  ssize_t count;
  while ((count = read(in, buffer, sizeof buffer)) > 0) {
    if (write(out, buffer, static_cast<size_t>(count)) != count) break;
  }
  close(in);
}

void WriteDump(int fd, int signal, const siginfo_t* info, const Civil& now) {
  Line head;
  head.Add("Tarsen Kit crash dump\nprogram: ").Add(g_version).Add("\nsignal: ");
  head.Number(static_cast<unsigned>(signal)).Add(" ").Add(SignalName(signal));
  // Only a fault the kernel raised has an address; a signal sent by kill carries the sender's id.
  if (info && info->si_code > 0 && signal != SIGABRT)
    head.Add(" at address ").Hex(reinterpret_cast<uintptr_t>(info->si_addr));
  head.Add("\ntime: ").Number(static_cast<unsigned long long>(now.year)).Add("-");
  head.Number(now.month, 2).Add("-").Number(now.day, 2).Add(" ").Number(now.hour, 2).Add(":");
  head.Number(now.minute, 2).Add(":").Number(now.second, 2).Add(" (local)\nprocess: ");
  head.Number(static_cast<unsigned long long>(getpid())).Add("  thread: ");
  head.Number(static_cast<unsigned long long>(gettid())).Add("\n");
  if (g_reason[0]) head.Add("reason: ").Add(g_reason).Add("\n");
  head.Add("\nbacktrace (innermost first):\n");
  WriteLine(fd, head);
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, count, fd);
  Line maps;
  maps.Add(
      "\nmemory map (resolve an address with addr2line -f -C -e <file> <address - start + "
      "offset>):\n");
  WriteLine(fd, maps);
  CopyFile("/proc/self/maps", fd);
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  if (!g_crashing.exchange(true)) {
    const Civil now = CivilFromSeconds(static_cast<long long>(time(nullptr)) + g_utcOffset);
    Line path;
    path.Add(g_folder).Add("/log.txt");
    int fd = open(path.text, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      Line line;
      FormatLogLine(line, now.hour, now.minute, now.second);
      WriteLine(fd, line);
      close(fd);
    }
    Line dumpPath;
    dumpPath.Add(g_folder).Add("/");
    FormatDumpName(dumpPath, now.month, now.day, now.hour, now.minute, now.second);
    fd = open(dumpPath.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      WriteDump(fd, signal, info, now);
      close(fd);
    }
  }
  // Die of the same signal, so that a shell or a test sees the crash and not a clean exit.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void OnTerminate() {
  const char* what = "uncaught exception of unknown type";
  try {
    if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    what = "std::terminate called without an exception";
  } catch (const std::exception& e) {
    std::strncpy(g_reason, "uncaught exception: ", sizeof g_reason - 1);
    std::strncat(g_reason, e.what(), sizeof g_reason - std::strlen(g_reason) - 1);
    what = nullptr;
  } catch (...) {
  }
  if (what) std::strncpy(g_reason, what, sizeof g_reason - 1);
  std::abort();
}

}  // namespace

bool InstallCrashHandler() { return InstallCrashHandler(StateFolder()); }

bool InstallCrashHandler(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || folder.native().size() + 32 >= sizeof g_folder) return false;
  std::strncpy(g_folder, folder.c_str(), sizeof g_folder - 1);
  const std::string version = "tarsen " + ProgramFileVersion();
  std::strncpy(g_version, version.c_str(), sizeof g_version - 1);

  tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  g_utcOffset = local.tm_gmtoff;

  // The first backtrace() loads the unwinder, which allocates: do it now, not in the handler.
  void* frames[2];
  backtrace(frames, 2);

  stack_t stack{};
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof g_altStack;
  sigaltstack(&stack, nullptr);  // a stack overflow needs a stack of its own to report on

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
  std::set_terminate(OnTerminate);
  return true;
}

std::string CrashLogLine(int hour, int minute, int second) {
  Line line;
  FormatLogLine(line, static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                static_cast<unsigned>(second));
  return line.text;
}

std::string CrashDumpName(int month, int day, int hour, int minute, int second) {
  Line line;
  FormatDumpName(line, static_cast<unsigned>(month), static_cast<unsigned>(day),
                 static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                 static_cast<unsigned>(second));
  return line.text;
}

}  // namespace tarsen
