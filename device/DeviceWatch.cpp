// Connection states of the desktop. A new connection replaces the phone and closes any prompt
// left open for the previous one; unplugging a phone other than the one shown changes nothing.
#include "device/DeviceWatch.h"

namespace tarsen::device {

const char* DeviceStateText(DeviceState state) {
  switch (state) {
    case DeviceState::kReady:
      return "ready";
    case DeviceState::kLocked:
      return "locked";
    case DeviceState::kAwaitingTrust:
      return "waiting for trust";
    case DeviceState::kNotTrusted:
      return "not trusted";
    case DeviceState::kUnreachable:
      return "not answering";
  }
  return "";
}

uint64_t CapacityGigabytes(uint64_t bytes) { return bytes / 1000 / 1000 / 1000; }

CDeviceWatch::CDeviceWatch(IDeviceCentre& centre, IDeviceView& view,
                           std::filesystem::path backupFolder)
    : m_centre(centre), m_view(view), m_backupFolder(std::move(backupFolder)) {}

CDeviceWatch::~CDeviceWatch() { Stop(); }

bool CDeviceWatch::Start(const UsbmuxdProbe& probe) {
  m_centre.Stop();
  if (m_centre.Start(*this)) return true;
  std::string key = UsbmuxdAdviceKey(CheckUsbmuxd(probe));
  // usbmuxd answers but the centre still failed: the same advice as a stopped service fits best.
  m_view.ShowServiceAdvice(key.empty() ? "UsbmuxdStopped" : key);
  return false;
}

void CDeviceWatch::Stop() { m_centre.Stop(); }

std::optional<DeviceInfo> CDeviceWatch::CurrentDevice() const {
  std::lock_guard lock(m_lock);
  return m_device;
}

std::filesystem::path CDeviceWatch::DeviceFolder() const {
  std::lock_guard lock(m_lock);
  return m_deviceFolder;
}

std::string CDeviceWatch::ConnectedReport(const DeviceInfo& device) {
  return "Iphone connected:RealType:" + device.productType + " IosVersion:" + device.version +
         " Capacitys:" + std::to_string(CapacityGigabytes(device.capacity)) + "G";
}

void CDeviceWatch::DeviceConnected(const DeviceInfo& device) {
  {
    std::lock_guard lock(m_lock);
    m_device = device;
    m_waitingUdid.clear();
    m_deviceFolder = m_backupFolder / device.udid;
  }
  m_view.ClosePrompts();
  m_view.ShowConnected(device, ConnectedReport(device));
}

void CDeviceWatch::DeviceDisconnected(const std::string& udid) {
  {
    std::lock_guard lock(m_lock);
    const bool shown = m_device && m_device->udid == udid;
    if (!shown && m_waitingUdid != udid) return;
    m_device.reset();
    m_waitingUdid.clear();
    m_deviceFolder.clear();
  }
  m_view.ClosePrompts();
  m_view.ShowWaiting();
}

void CDeviceWatch::DeviceStatus(const std::string& udid, int code) {
  if (code != kStatusConnecting && code != kStatusUnlockAndTrust) return;
  {
    std::lock_guard lock(m_lock);
    m_waitingUdid = udid;
  }
  if (code == kStatusConnecting) {
    m_view.ShowConnecting();
  } else {
    m_view.ShowUnlockAndTrust();
  }
}

}  // namespace tarsen::device
