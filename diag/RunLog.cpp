#include "diag/RunLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "core/Paths.h"
#include "diag/EventReport.h"
#include "diag/MachineInfo.h"

namespace tarsen {

std::string FormatLocalTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string FormatNow() { return FormatLocalTime(std::time(nullptr)); }

std::string FormatSize(uint64_t bytes) {
  char text[64];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%u(B)", static_cast<unsigned>(bytes));
  } else if (bytes < (uint64_t{1} << 20)) {
    std::snprintf(text, sizeof text, "%.2f(KB)", static_cast<double>(bytes) / 1024);
  } else if (bytes < (uint64_t{1} << 30)) {
    std::snprintf(text, sizeof text, "%.2f(MB)", static_cast<double>(bytes >> 10) / 1024);
  } else if (bytes < (uint64_t{1} << 40)) {
    std::snprintf(text, sizeof text, "%.2f(GB)", static_cast<double>(bytes >> 20) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.2f(TB)", static_cast<double>(bytes >> 30) / 1024);
  }
  return text;
}

bool AppendRunInfo(unsigned code) {
  std::error_code ec;
  std::filesystem::create_directories(StateFolder(), ec);
  std::ofstream log(StateFolder() / "RunInfo.txt", std::ios::app);
  if (!log) return false;
  log << FormatNow() << ' ' << code << '\n';
  return static_cast<bool>(log.flush());
}

void FatalExit(int exitCode, std::string_view reason) {
  SetReportsExiting();
  SendReport(kReportExit, "Exception: " + RunIdentifier() + std::string(reason), false);
  AppendRunInfo(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::exit(exitCode);
}

}  // namespace tarsen
