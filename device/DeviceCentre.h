// The connected phones: plug and unplug events, and what lockdownd tells about each phone (name,
// product type, system version, capacity, backup encryption). Behind an interface so that the
// desktop's connection states can be driven by a scripted centre in tests; MakeDeviceCentre gives
// the one on libimobiledevice and usbmuxd.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarsen::device {

// Codes of IDeviceListener::DeviceStatus; the numbers are those the status callback always had.
enum DeviceStatusCode : int {
  kStatusConnecting = 0x501,     // plugged in, being asked for its details
  kStatusUnlockAndTrust = 0x403  // the phone must be unlocked and must trust this computer
};

enum class DeviceState {
  kReady,          // paired and answering: details read, a backup can start
  kLocked,         // a passcode is set and the phone is locked
  kAwaitingTrust,  // the "Trust This Computer?" question is on the phone's screen
  kNotTrusted,     // the user declined, or this computer holds no pairing record for it
  kUnreachable,    // listed by usbmuxd but not answering
};

// "ready", "locked", "waiting for trust", "not trusted", "not answering".
const char* DeviceStateText(DeviceState state);

struct DeviceInfo {
  std::string udid;
  std::string name;         // "DeviceName", as the user named the phone
  std::string productType;  // "ProductType", e.g. "iPhone12,1"
  std::string version;      // "ProductVersion", e.g. "17.5.1"
  uint64_t capacity = 0;    // bytes, "TotalDiskCapacity" of com.apple.disk_usage; 0 when unknown
  bool backupEncrypted = false;  // "WillEncrypt" of com.apple.mobile.backup
  DeviceState state = DeviceState::kReady;
  int lockdownError = 0;  // libimobiledevice's lockdownd error when the state is not ready
};

// Decimal gigabytes, as phone makers count them: 63 999 999 999 bytes are 63.
uint64_t CapacityGigabytes(uint64_t bytes);

// Called on the centre's own threads; implementations must be thread-safe and must not throw.
class IDeviceListener {
 public:
  virtual ~IDeviceListener() = default;
  virtual void DeviceConnected(const DeviceInfo& device) = 0;
  virtual void DeviceDisconnected(const std::string& udid) = 0;
  virtual void DeviceStatus(const std::string& udid, int code) = 0;
};

class IDeviceCentre {
 public:
  virtual ~IDeviceCentre() = default;
  // Starts the device events for `listener` (which must outlive Stop). False when the event
  // service cannot be reached, which on Linux means usbmuxd is not running (CheckUsbmuxd says
  // why). Phones already plugged in are reported as if they had just been connected.
  virtual bool Start(IDeviceListener& listener) = 0;
  // Ends the events; no callback runs after it returns.
  virtual void Stop() = 0;
  // The phones connected now, each asked for its details (one lockdownd session each, so this
  // blocks for as long as the phones take). False when usbmuxd cannot be reached.
  virtual bool Devices(std::vector<DeviceInfo>& devices) = 0;
};

std::unique_ptr<IDeviceCentre> MakeDeviceCentre();

}  // namespace tarsen::device
