// `tarsen device [status|info]`: the phones connected by USB, as libimobiledevice sees them. With
// no phone the answer is "no device connected" and exit status 0; when usbmuxd is missing or not
// running, a second line says so and what to do, since then no phone could be seen at all.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/shell/Config.h"
#include "backup/BackupDiscovery.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/Paths.h"
#include "device/DeviceCentre.h"
#include "device/UsbmuxdCheck.h"

namespace tarsen::cli {
namespace {

const char kName[] = "device";

const char kUsage[] =
    "Usage: tarsen device [status|info] [--udid UDID] [--json]\n"
    "\n"
    "Lists the iPhones connected by USB (through usbmuxd and libimobiledevice).\n"
    "  status       one line per phone: UDID, state, name (the default)\n"
    "  info         name, model, iOS version, capacity and backup encryption of each phone\n"
    "  --udid UDID  only this phone; exit status 1 when it is not connected\n"
    "  --json       print one JSON object instead\n"
    "A phone must be unlocked and trust this computer before its details can be read; its\n"
    "state says so. Without a phone the answer is \"no device connected\" (exit status 0), with\n"
    "a second line when usbmuxd, which every USB connection goes through, is missing or stopped.\n";

std::string ModelName(const std::string& productType) {
  std::ifstream in(DataFolder() / "devconf.xml", std::ios::binary);
  const std::string devconf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string name = LookUpModelName(devconf, productType);
  return name.empty() ? productType : name + " (" + productType + ")";
}

std::string Advice(const device::UsbmuxdStatus& status) {
  const std::string key = device::UsbmuxdAdviceKey(status);
  return key.empty() ? std::string() : GetLangTextOr(key, key);
}

nlohmann::ordered_json DeviceJson(const device::DeviceInfo& info) {
  nlohmann::ordered_json item;
  item["udid"] = JsonText(info.udid);
  item["state"] = device::DeviceStateText(info.state);
  item["name"] = JsonText(info.name);
  item["productType"] = JsonText(info.productType);
  item["version"] = JsonText(info.version);
  item["capacity"] = info.capacity;
  item["backupEncrypted"] = info.backupEncrypted;
  if (info.lockdownError != 0) item["lockdownError"] = info.lockdownError;
  return item;
}

void PrintInfo(const device::DeviceInfo& info) {
  std::printf("UDID:      %s\n", TerminalText(info.udid).c_str());
  std::printf("State:     %s\n", device::DeviceStateText(info.state));
  std::printf("Name:      %s\n", TerminalText(info.name).c_str());
  std::printf("Model:     %s\n", TerminalText(ModelName(info.productType)).c_str());
  std::printf("iOS:       %s\n", TerminalText(info.version).c_str());
  if (info.state == device::DeviceState::kReady) {
    std::printf("Capacity:  %llu GB (%llu bytes)\n",
                static_cast<unsigned long long>(device::CapacityGigabytes(info.capacity)),
                static_cast<unsigned long long>(info.capacity));
    std::printf("Backups:   %s\n",
                info.backupEncrypted ? "encrypted (password set on the phone)" : "not encrypted");
  }
}

int RunDevice(const std::string& what, const std::string& udid, bool json) {
  if (what != "status" && what != "info") {
    return UsageError(kName, "unknown request '" + what + "'; use status or info");
  }
  std::string error;
  LoadProgramTexts("", error);  // only the usbmuxd advice is localized; its key stands in

  std::vector<device::DeviceInfo> devices;
  const bool listed = device::MakeDeviceCentre()->Devices(devices);
  const device::UsbmuxdStatus usbmuxd = device::CheckUsbmuxd();
  if (!udid.empty()) {
    std::erase_if(devices, [&](const device::DeviceInfo& info) { return info.udid != udid; });
    if (devices.empty()) {
      return Fail(kName, "no device " + udid + " connected" +
                             (usbmuxd.running ? "" : " (" + Advice(usbmuxd) + ")"));
    }
  }

  if (json) {
    nlohmann::ordered_json out;
    out["devices"] = nlohmann::ordered_json::array();
    for (const auto& info : devices) out["devices"].push_back(DeviceJson(info));
    out["usbmuxd"] = {{"installed", usbmuxd.installed},
                      {"running", usbmuxd.running},
                      {"socket", JsonText(usbmuxd.socket.string())},
                      {"reachable", listed}};
    if (!usbmuxd.running) out["usbmuxd"]["advice"] = JsonText(Advice(usbmuxd));
    std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return kExitOk;
  }
  if (devices.empty()) {
    std::puts("no device connected");
    if (!usbmuxd.running) std::printf("%s\n", Advice(usbmuxd).c_str());
    return kExitOk;
  }
  for (size_t i = 0; i < devices.size(); ++i) {
    const device::DeviceInfo& info = devices[i];
    if (what == "info") {
      if (i > 0) std::puts("");
      PrintInfo(info);
    } else {
      std::printf("%s  %-17s  %s\n", TerminalText(info.udid).c_str(),
                  device::DeviceStateText(info.state), TerminalText(info.name).c_str());
    }
  }
  return kExitOk;
}

struct Options {
  std::string what = "status";
  std::string udid;
  bool json = false;
};

std::function<int()> Declare(CLI::App& command) {
  auto options = std::make_shared<Options>();
  command.add_option("what", options->what);
  command.add_option("--udid", options->udid);
  command.add_flag("--json", options->json);
  return [options] { return RunDevice(options->what, options->udid, options->json); };
}

const CommandRegistrar kRegistrar({kName, "list the iPhones connected by USB", kUsage, Declare, 6});

}  // namespace
}  // namespace tarsen::cli
