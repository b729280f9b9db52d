#include "update/UpdateCheck.h"

#include <unistd.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "app/shell/Config.h"
#include "app/shell/IniFile.h"
#include "core/Paths.h"
#include "diag/ProgramVersion.h"
#include "update/UpdateDescriptor.h"

namespace tarsen {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdaterName = "tarsen-update";
constexpr size_t kMaxSoftSettingsBytes = 1 << 20;

std::mutex g_noticeLock;
UpdateNotice g_notice;

std::string BaseSetting(std::string_view key) {
  std::string value = CIniFile::Load(ConfigFolder() / "Base.dat").Get("Setting", key);
  if (value.empty()) value = CIniFile::Load(DataFolder() / "Base.dat").Get("Setting", key);
  return value;
}

fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

bool ParseUpdateEntry(std::string_view value, uint32_t currentBuild, std::string& message,
                      std::string& address) {
  const size_t star = value.find('*');
  if (star == std::string_view::npos || star == 0) return false;
  uint64_t build = 0;
  for (char c : value.substr(0, star)) {
    if (c < '0' || c > '9') break;
    build = std::min<uint64_t>(build * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX + 1ull);
  }
  if (build <= currentBuild) return false;
  const std::string_view rest = value.substr(star + 1);
  const size_t split = rest.find('*');
  if (split == std::string_view::npos || split == 0 || split + 1 >= rest.size()) return false;
  message = std::string(rest.substr(0, split));
  address = std::string(rest.substr(split + 1));
  return true;
}

std::string SoftSettingsAddress() {
  std::string address = BaseSetting("WebParam");
  return address.empty() ? GetSoftCfg("WebParam") : address;
}

bool CheckUpdateNotice(const UpdateTimings& timings) {
  const std::string address = SoftSettingsAddress();
  bool fetched = false;
  if (!address.empty()) {
    for (int fetch = 0; fetch < timings.fetches && !fetched; ++fetch) {
      const HttpAnswer answer = HttpGet(address, timings.http, kMaxSoftSettingsBytes);
      // The first two bytes are the byte-order mark: an answer of no more is empty.
      if (answer.ok && answer.body.size() > 2) {
        MergeSoftCfgText(answer.body);
        fetched = true;
      } else {
        std::this_thread::sleep_for(timings.emptyPause);
      }
    }
  }
  if (fetched) EvaluateUpdateNotice(ProgramBuildNumber());
  return fetched;
}

void EvaluateUpdateNotice(uint32_t currentBuild) {
  UpdateNotice found;
  if (ParseUpdateEntry(GetSoftCfg("MustUpdate"), currentBuild, found.message, found.address)) {
    found.state = UpdateNotice::kRequired;
  } else if (ParseUpdateEntry(GetSoftCfg("NeedUpdate"), currentBuild, found.message,
                              found.address)) {
    found.state = UpdateNotice::kOffered;
  }
  std::lock_guard lock(g_noticeLock);
  if (found.state > g_notice.state) g_notice = std::move(found);
}

UpdateNotice TakeUpdateNotice() {
  std::lock_guard lock(g_noticeLock);
  return std::exchange(g_notice, UpdateNotice{});
}

void ResetUpdateNotice() {
  std::lock_guard lock(g_noticeLock);
  g_notice = UpdateNotice{};
}

std::vector<std::pair<std::string, std::string>> UpdateLinks() {
  std::vector<std::pair<std::string, std::string>> links;
  for (int n = 1; n <= 5; ++n) {
    const std::string value = GetSoftCfg("link" + std::to_string(n) + ":");
    if (value.empty()) continue;
    const size_t star = value.find('*');
    if (star == std::string::npos) {
      links.emplace_back(value, std::string());
    } else {
      links.emplace_back(value.substr(0, star), value.substr(star + 1));
    }
  }
  return links;
}

void ShowUpdateNotice(const UpdateNotice& notice, IUpdatePrompter& prompter) {
  const std::string caption = GetLangTextOr("PromptTitle", "Notice");
  if (notice.state == UpdateNotice::kOffered) {
    if (prompter.Ask(caption, notice.message, true)) prompter.OpenAddress(notice.address);
  } else if (notice.state == UpdateNotice::kRequired) {
    prompter.Ask(caption, notice.message, false);
    prompter.OpenAddress(notice.address);
    prompter.Quit();
  }
}

std::string DescriptorAddress() {
  const std::string server = BaseSetting("UpdateServer");
  if (server.empty()) return {};
  std::string address = server;
  while (!address.empty() && address.back() == '/') address.pop_back();
  address += "/update.asp?v=" + ProgramFileVersion();
  std::erase(address, ' ');
  return address;
}

UpdateOffer CheckUpdateDescriptor(const UpdateTimings& timings, std::string address) {
  UpdateOffer offer;
  if (address.empty()) address = DescriptorAddress();
  if (address.empty()) {
    offer.error = "no update server is configured";
    return offer;
  }
  const HttpAnswer answer = HttpGet(address, timings.http);
  if (!answer.ok || answer.body.empty()) {
    offer.error = answer.ok ? "the update server sent nothing" : answer.error;
    return offer;
  }
  const std::string plain = DecodeDescriptor(answer.body);
  if (plain.empty()) {
    offer.error = "the update descriptor cannot be deciphered";
    return offer;
  }
  const std::optional<UpdateDescriptor> descriptor = ParseDescriptor(plain);
  if (!descriptor) {
    offer.error = "the update descriptor is not XML";
    return offer;
  }
  offer.newestBuild = descriptor->newestBuild;
  offer.message = descriptor->message;
  offer.fullPackageAddress = descriptor->fullPackageAddress;
  if (ProgramBuildNumber() >= descriptor->newestBuild || descriptor->fullPackageAddress.empty()) {
    offer.error = "no newer build";
    return offer;
  }
  offer.found = true;
  offer.prompt = GetLangTextOr("FoundNewVersion", "A new version is available.") + " " +
                 GetLangTextOr("UpdateInfo", "What's new:") + "\r\n\r\n" + offer.message + "\r\n" +
                 GetLangTextOr("WantToUpgrade", "Update now?");
  const fs::path updater = ProgramFolder() / kUpdaterName;
  std::error_code ec;
  if (!ProgramFolder().empty() && fs::is_regular_file(updater, ec) &&
      access(updater.c_str(), X_OK) == 0) {
    offer.updater = updater;
    offer.updaterArgument = HexEncodeBytes(offer.fullPackageAddress);
  }
  return offer;
}

UpdateWindowTexts GetUpdateWindowTexts() {
  UpdateWindowTexts texts;
  texts.title = GetLangTextOr("UpgradeDetect", "Check for Updates");
  texts.heading = GetLangTextOr("Updatetitle", "Software Update");
  texts.checking = GetLangTextOr("Updatemsg1", "Checking for a new version...");
  texts.notFound = GetLangTextOr("NewVersionNotFound", "You already have the latest version.");
  texts.close = GetLangTextOr("Close", "Close");
  texts.version = GetLangTextOr("CurrentVersion", "Current version:") + " " + ProgramFileVersion();
  return texts;
}

}  // namespace tarsen
