// Connection states the desktop shows, driven by a scripted device centre: plug, trust, a second
// phone, unplug, and a centre that cannot start because usbmuxd is missing or stopped. Then the
// usbmuxd check itself, and the real libimobiledevice centre where no usbmuxd answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "DeviceTestSupport.h"
#include "device/DeviceWatch.h"

namespace tarsen::device {
namespace {

using test::CTempFolder;

class CFakeCentre : public IDeviceCentre {
 public:
  bool Start(IDeviceListener& listener) override {
    if (!m_canStart) return false;
    m_listener = &listener;
    return true;
  }
  void Stop() override { m_listener = nullptr; }
  bool Devices(std::vector<DeviceInfo>& devices) override {
    devices.clear();
    return true;
  }
  bool m_canStart = true;
  IDeviceListener* m_listener = nullptr;
};

class CRecordingView : public IDeviceView {
 public:
  void ShowConnecting() override { m_calls.push_back("connecting"); }
  void ShowUnlockAndTrust() override { m_calls.push_back("trust prompt"); }
  void ClosePrompts() override { m_calls.push_back("close prompts"); }
  void ShowConnected(const DeviceInfo& device, const std::string& report) override {
    m_calls.push_back("connected " + device.name + " | " + report);
  }
  void ShowWaiting() override { m_calls.push_back("waiting"); }
  void ShowServiceAdvice(const std::string& key) override { m_calls.push_back("advice " + key); }
  std::vector<std::string> Take() { return std::exchange(m_calls, {}); }
  std::vector<std::string> m_calls;
};

DeviceInfo Phone(const std::string& udid, const std::string& name) {
  DeviceInfo info;
  info.udid = udid;
  info.name = name;
  info.productType = "iPhone12,1";
  info.version = "17.5.1";
  info.capacity = 63999999999ull;
  return info;
}

using Calls = std::vector<std::string>;

TEST(DeviceWatch, PlugTrustAndUnplugShowTheirStates) {
  CFakeCentre centre;
  CRecordingView view;
  CDeviceWatch watch(centre, view, "/backups");
  ASSERT_TRUE(watch.Start());
  ASSERT_EQ(centre.m_listener, &watch);

  centre.m_listener->DeviceStatus("A", kStatusConnecting);
  centre.m_listener->DeviceStatus("A", kStatusUnlockAndTrust);
  centre.m_listener->DeviceStatus("A", 0x999);  // no other code means anything
  EXPECT_EQ(view.Take(), (Calls{"connecting", "trust prompt"}));
  EXPECT_FALSE(watch.CurrentDevice());

  // The user tapped "Trust": the open prompt goes, the phone is shown with its report line.
  centre.m_listener->DeviceConnected(Phone("A", "Anna's iPhone"));
  EXPECT_EQ(view.Take(), (Calls{"close prompts",
                                "connected Anna's iPhone | Iphone connected:RealType:"
                                "iPhone12,1 IosVersion:17.5.1 Capacitys:63G"}));
  EXPECT_EQ(watch.DeviceFolder(), std::filesystem::path("/backups/A"));

  // Unplugging another phone changes nothing; unplugging this one forgets it and its folder.
  centre.m_listener->DeviceDisconnected("B");
  EXPECT_TRUE(view.Take().empty());
  centre.m_listener->DeviceDisconnected("A");
  EXPECT_EQ(view.Take(), (Calls{"close prompts", "waiting"}));
  EXPECT_FALSE(watch.CurrentDevice());
  EXPECT_TRUE(watch.DeviceFolder().empty());
}

TEST(DeviceWatch, SecondConnectionReplacesThePhoneAndClosesItsPrompt) {
  CFakeCentre centre;
  CRecordingView view;
  CDeviceWatch watch(centre, view, "/backups");
  ASSERT_TRUE(watch.Start());
  centre.m_listener->DeviceConnected(Phone("A", "first"));
  centre.m_listener->DeviceStatus("B", kStatusUnlockAndTrust);
  view.Take();
  centre.m_listener->DeviceConnected(Phone("B", "second"));
  const Calls calls = view.Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "close prompts");
  EXPECT_EQ(watch.CurrentDevice()->udid, "B");
  EXPECT_EQ(watch.DeviceFolder(), std::filesystem::path("/backups/B"));
  // A phone still waiting for trust that is pulled out ends on the wait page too.
  centre.m_listener->DeviceStatus("C", kStatusUnlockAndTrust);
  view.Take();
  centre.m_listener->DeviceDisconnected("C");
  EXPECT_EQ(view.Take(), (Calls{"close prompts", "waiting"}));
}

// A Unix socket at `path`; with `listening` false it is left behind by a daemon that ended.
int MakeSocket(const std::filesystem::path& path, bool listening) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
  }
  close(fd);
  return -1;
}

TEST(DeviceWatch, UsbmuxdIsToldApartAsMissingStoppedOrRunning) {
  CTempFolder temp;
  UsbmuxdProbe probe;
  probe.programs = {temp.Path() / "usbmuxd"};
  probe.socket = temp.Path() / "sock";
  EXPECT_EQ(UsbmuxdAdviceKey(CheckUsbmuxd(probe)), "UsbmuxdMissing");

  std::ofstream(temp.Path() / "usbmuxd") << "#!/bin/sh\n";
  EXPECT_EQ(UsbmuxdAdviceKey(CheckUsbmuxd(probe)), "UsbmuxdStopped");

  MakeSocket(probe.socket, false);
  UsbmuxdStatus status = CheckUsbmuxd(probe);
  EXPECT_TRUE(status.socketPresent);
  EXPECT_EQ(UsbmuxdAdviceKey(status), "UsbmuxdStopped");

  std::filesystem::remove(probe.socket);
  const int fd = MakeSocket(probe.socket, true);
  status = CheckUsbmuxd(probe);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(UsbmuxdAdviceKey(status), "");
  close(fd);

  // The centre cannot start: the view gets the advice instead of a device page.
  std::filesystem::remove(probe.socket);
  std::filesystem::remove(temp.Path() / "usbmuxd");
  CFakeCentre centre;
  centre.m_canStart = false;
  CRecordingView view;
  CDeviceWatch watch(centre, view, "/backups");
  EXPECT_FALSE(watch.Start(probe));
  EXPECT_EQ(view.Take(), (Calls{"advice UsbmuxdMissing"}));
}

TEST(DeviceWatch, RealCentreWithoutUsbmuxdCannotStartNorList) {
  CTempFolder temp;
  const std::string address = "UNIX:" + (temp.Path() / "no-usbmuxd").string();
  setenv("USBMUXD_SOCKET_ADDRESS", address.c_str(), 1);
  auto centre = MakeDeviceCentre();
  std::vector<DeviceInfo> devices;
  EXPECT_FALSE(centre->Devices(devices));
  EXPECT_TRUE(devices.empty());
  CRecordingView view;
  CDeviceWatch watch(*centre, view, "/backups");
  EXPECT_FALSE(watch.Start());
  const Calls calls = view.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("advice Usbmuxd", 0), 0u);
  unsetenv("USBMUXD_SOCKET_ADDRESS");
}

}  // namespace
}  // namespace tarsen::device
