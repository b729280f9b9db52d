// What the desktop shows about the phone: it listens to the device centre and keeps the one
// connected phone, the folder its backup goes to, and whether the unlock-and-trust prompt is open,
// and tells an IDeviceView what to show. Qt-free: the desktop implements IDeviceView by queueing
// each call to its window thread.
//
// How the desktop uses it:
//   auto centre = MakeDeviceCentre();  // kept as long as the watch
//   CDeviceWatch watch(*centre, view, DefaultDeviceBackupFolder());
//   watch.Start();            // at start-up and when the user retries; false: advice was shown
//   watch.CurrentDevice()     // the phone for "recover from device" (CBackupRunner::Start)
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "device/DeviceCentre.h"
#include "device/UsbmuxdCheck.h"

namespace tarsen::device {

// Called on the centre's threads; implementations must be thread-safe and must not throw.
class IDeviceView {
 public:
  virtual ~IDeviceView() = default;
  virtual void ShowConnecting() = 0;      // "usb_msg": the text of "ConnectingDevice"
  virtual void ShowUnlockAndTrust() = 0;  // the one-button prompt with "UnlockAndTrust"
  virtual void ClosePrompts() = 0;        // the unlock-and-trust and the backup prompt, if open
  // The phone is ready: "ConnetedSucceed", then "\"<name>\" <Connected>" and the connected page.
  // `report` is the event report line of the connection.
  virtual void ShowConnected(const DeviceInfo& device, const std::string& report) = 0;
  virtual void ShowWaiting() = 0;  // the wait-for-device page
  // usbmuxd is missing or stopped: the text of `langKey` (UsbmuxdAdviceKey) on the wait page.
  virtual void ShowServiceAdvice(const std::string& langKey) = 0;
};

class CDeviceWatch : public IDeviceListener {
 public:
  // `centre` and `view` must outlive the watch; backups land in `backupFolder`/<UDID>.
  CDeviceWatch(IDeviceCentre& centre, IDeviceView& view, std::filesystem::path backupFolder);
  ~CDeviceWatch() override;

  // Starts (or restarts) the device events. False when the centre cannot start; the view was
  // then shown the usbmuxd advice of `probe`.
  bool Start(const UsbmuxdProbe& probe = DefaultUsbmuxdProbe());
  void Stop();

  // The connected, ready phone; empty after it was unplugged.
  std::optional<DeviceInfo> CurrentDevice() const;
  // <backup folder>/<UDID> of the connected phone; empty until one connects, cleared on unplug.
  std::filesystem::path DeviceFolder() const;

  // "Iphone connected:RealType:<type> IosVersion:<version> Capacitys:<decimal GB>G".
  static std::string ConnectedReport(const DeviceInfo& device);

  void DeviceConnected(const DeviceInfo& device) override;
  void DeviceDisconnected(const std::string& udid) override;
  void DeviceStatus(const std::string& udid, int code) override;

 private:
  IDeviceCentre& m_centre;
  IDeviceView& m_view;
  const std::filesystem::path m_backupFolder;
  mutable std::mutex m_lock;
  std::optional<DeviceInfo> m_device;
  std::string m_waitingUdid;  // a phone plugged in but not ready yet
  std::filesystem::path m_deviceFolder;
};

}  // namespace tarsen::device
