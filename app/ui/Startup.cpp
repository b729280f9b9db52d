#include "app/ui/Startup.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/shell/Config.h"
#include "core/Paths.h"

namespace tarsen::ui {
namespace {

void DropTag(QString& title, const QString& tag) {
  const int start = title.indexOf(tag);
  if (start < 0) return;
  const int end = title.indexOf(QLatin1Char('>'), start);
  if (end < 0) return;
  title.remove(0, end + 1);
}

std::mutex& NoticeLock() {
  static std::mutex lock;
  return lock;
}
UpdateNotice& StoredNotice() {
  static UpdateNotice notice;
  return notice;
}

}  // namespace

QString StripTitleMarkup(QString title) {
  DropTag(title, QStringLiteral("<font="));
  DropTag(title, QStringLiteral("<width="));
  return title;
}

StartupFailureText ConfigFailureText(bool chinese) {
  if (chinese)
    return {QStringLiteral("警告"), QStringLiteral("抱歉，获取软件配置失败，请重新安装我们软件！")};
  return {QStringLiteral("Warning"),
          QStringLiteral("Get software configuration failed. Please setup software again!")};
}

bool AppendRunInfo(int code) {
  std::error_code ec;
  std::filesystem::create_directories(StateFolder(), ec);
  std::ofstream log(StateFolder() / "RunInfo.txt", std::ios::app);
  if (!log) return false;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  log << stamp << ' ' << code << '\n';
  return static_cast<bool>(log.flush());
}

bool ParseUpdateEntry(std::string_view value, int64_t currentBuild, std::string& message,
                      std::string& address) {
  const size_t star = value.find('*');
  if (star == std::string_view::npos || star == 0) return false;
  int64_t build = 0;
  for (char c : value.substr(0, star)) {
    if (c < '0' || c > '9' || build > (INT64_MAX - 9) / 10) return false;
    build = build * 10 + (c - '0');
  }
  if (build <= currentBuild) return false;
  const std::string_view rest = value.substr(star + 1);
  const size_t split = rest.find('*');
  if (split == std::string_view::npos || split == 0 || split + 1 >= rest.size()) return false;
  message = std::string(rest.substr(0, split));
  address = std::string(rest.substr(split + 1));
  return true;
}

UpdateNotice CheckUpdateNotice(int64_t currentBuild) {
  UpdateNotice notice;
  if (ParseUpdateEntry(GetSoftCfg("MustUpdate"), currentBuild, notice.message, notice.address))
    notice.state = UpdateNotice::kRequired;
  else if (ParseUpdateEntry(GetSoftCfg("NeedUpdate"), currentBuild, notice.message, notice.address))
    notice.state = UpdateNotice::kOffered;
  return notice;
}

int64_t ProgramBuildNumber() {
  int major = 0, minor = 0, patch = 0;
  std::sscanf(TARSEN_VERSION, "%d.%d.%d", &major, &minor, &patch);
  return int64_t{major} * 10000 + minor * 100 + patch;
}

void StoreUpdateNotice(UpdateNotice notice) {
  std::lock_guard lock(NoticeLock());
  // A required update is never downgraded to an offered one.
  if (notice.state > StoredNotice().state) StoredNotice() = std::move(notice);
}

UpdateNotice TakeUpdateNotice() {
  std::lock_guard lock(NoticeLock());
  return std::exchange(StoredNotice(), UpdateNotice{});
}

void CStartupWorker::Start() {
  Wait();
  m_thread = std::thread([] { StoreUpdateNotice(CheckUpdateNotice(ProgramBuildNumber())); });
}

void CStartupWorker::Wait() {
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace tarsen::ui
