// The device centre on libimobiledevice. usbmuxd reports plug events on its own thread; the
// lockdownd questions run on a worker of ours instead, because a phone showing the trust question
// can keep a handshake waiting for seconds and the event thread must stay free for the unplug.
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "device/DeviceCentre.h"

namespace tarsen::device {
namespace {

constexpr const char* kLabel = "tarsen";
constexpr const char* kDiskUsageDomain = "com.apple.disk_usage";
constexpr const char* kBackupDomain = "com.apple.mobile.backup";

std::string StringValue(lockdownd_client_t client, const char* domain, const char* key) {
  plist_t node = nullptr;
  std::string value;
  if (lockdownd_get_value(client, domain, key, &node) == LOCKDOWN_E_SUCCESS && node) {
    if (plist_get_node_type(node) == PLIST_STRING) {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      if (text) value = text;
      std::free(text);
    }
    plist_free(node);
  }
  return value;
}

uint64_t UintValue(lockdownd_client_t client, const char* domain, const char* key) {
  plist_t node = nullptr;
  uint64_t value = 0;
  if (lockdownd_get_value(client, domain, key, &node) == LOCKDOWN_E_SUCCESS && node) {
    if (plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &value);
    plist_free(node);
  }
  return value;
}

bool BoolValue(lockdownd_client_t client, const char* domain, const char* key) {
  plist_t node = nullptr;
  uint8_t value = 0;
  if (lockdownd_get_value(client, domain, key, &node) == LOCKDOWN_E_SUCCESS && node) {
    if (plist_get_node_type(node) == PLIST_BOOLEAN) plist_get_bool_val(node, &value);
    plist_free(node);
  }
  return value != 0;
}

DeviceState StateOfLockdownError(lockdownd_error_t error) {
  switch (error) {
    case LOCKDOWN_E_PASSWORD_PROTECTED:
    case LOCKDOWN_E_ESCROW_LOCKED:
      return DeviceState::kLocked;
    case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
      return DeviceState::kAwaitingTrust;
    case LOCKDOWN_E_USER_DENIED_PAIRING:
    case LOCKDOWN_E_INVALID_HOST_ID:
    case LOCKDOWN_E_MISSING_HOST_ID:
    case LOCKDOWN_E_MISSING_PAIR_RECORD:
    case LOCKDOWN_E_INVALID_PAIR_RECORD:
    case LOCKDOWN_E_INVALID_CONF:
      return DeviceState::kNotTrusted;
    default:
      return DeviceState::kUnreachable;
  }
}

// Asks one phone for its details. The paired session gives everything; a phone that does not
// trust us yet still answers the plain session with its name, type and version.
DeviceInfo QueryDevice(const std::string& udid) {
  DeviceInfo info;
  info.udid = udid;
  idevice_t device = nullptr;
  if (idevice_new(&device, udid.c_str()) != IDEVICE_E_SUCCESS) {
    info.state = DeviceState::kUnreachable;
    return info;
  }
  lockdownd_client_t client = nullptr;
  const lockdownd_error_t error = lockdownd_client_new_with_handshake(device, &client, kLabel);
  if (error != LOCKDOWN_E_SUCCESS) {
    info.state = StateOfLockdownError(error);
    info.lockdownError = error;
    client = nullptr;
    if (lockdownd_client_new(device, &client, kLabel) != LOCKDOWN_E_SUCCESS) client = nullptr;
  }
  if (client) {
    info.name = StringValue(client, nullptr, "DeviceName");
    info.productType = StringValue(client, nullptr, "ProductType");
    info.version = StringValue(client, nullptr, "ProductVersion");
    if (info.state == DeviceState::kReady) {
      info.capacity = UintValue(client, kDiskUsageDomain, "TotalDiskCapacity");
      info.backupEncrypted = BoolValue(client, kBackupDomain, "WillEncrypt");
    }
    lockdownd_client_free(client);
  }
  idevice_free(device);
  return info;
}

class CImobileDeviceCentre : public IDeviceCentre {
 public:
  ~CImobileDeviceCentre() override { Stop(); }

  bool Start(IDeviceListener& listener) override {
    Stop();
    {
      std::lock_guard lock(m_lock);
      m_listener = &listener;
      m_closing = false;
    }
    // libusbmuxd 2 keeps retrying in the background when usbmuxd is down and still says success,
    // so reachability is asked first: the list fails only when usbmuxd cannot be reached.
    char** list = nullptr;
    int count = 0;
    if (idevice_get_device_list(&list, &count) != IDEVICE_E_SUCCESS) {
      std::lock_guard lock(m_lock);
      m_listener = nullptr;
      return false;
    }
    if (list) idevice_device_list_free(list);
    m_worker = std::thread([this] { Work(); });
    if (idevice_event_subscribe(&CImobileDeviceCentre::OnEvent, this) != IDEVICE_E_SUCCESS) {
      Stop();
      return false;
    }
    m_subscribed = true;
    return true;
  }

  void Stop() override {
    if (m_subscribed) {
      idevice_event_unsubscribe();
      m_subscribed = false;
    }
    {
      std::lock_guard lock(m_lock);
      m_closing = true;
      m_queue.clear();
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
    std::lock_guard lock(m_lock);
    m_listener = nullptr;
  }

  bool Devices(std::vector<DeviceInfo>& devices) override {
    devices.clear();
    char** list = nullptr;
    int count = 0;
    // An empty list is a success; "no device" (-3) means usbmuxd could not be reached.
    if (idevice_get_device_list(&list, &count) != IDEVICE_E_SUCCESS) return false;
    for (int i = 0; i < count; ++i) devices.push_back(QueryDevice(list[i]));
    idevice_device_list_free(list);
    return true;
  }

 private:
  static void OnEvent(const idevice_event_t* event, void* self) {
    auto* centre = static_cast<CImobileDeviceCentre*>(self);
    // Phones reachable over Wi-Fi only are no use for a full backup by cable.
    if (!event || !event->udid || event->conn_type != CONNECTION_USBMUXD) return;
    const std::string udid = event->udid;
    std::unique_lock lock(centre->m_lock);
    if (centre->m_closing || !centre->m_listener) return;
    IDeviceListener* listener = centre->m_listener;
    switch (event->event) {
      case IDEVICE_DEVICE_ADD:
        lock.unlock();
        listener->DeviceStatus(udid, kStatusConnecting);
        lock.lock();
        centre->m_queue.push_back(udid);
        break;
      case IDEVICE_DEVICE_PAIRED:
        // The user tapped "Trust": ask again, now with a paired session.
        centre->m_queue.push_back(udid);
        break;
      case IDEVICE_DEVICE_REMOVE:
        lock.unlock();
        listener->DeviceDisconnected(udid);
        return;
    }
    lock.unlock();
    centre->m_wake.notify_all();
  }

  void Work() {
    std::unique_lock lock(m_lock);
    for (;;) {
      m_wake.wait(lock, [this] { return m_closing || !m_queue.empty(); });
      if (m_closing) return;
      const std::string udid = m_queue.front();
      m_queue.pop_front();
      IDeviceListener* listener = m_listener;
      lock.unlock();
      const DeviceInfo info = QueryDevice(udid);
      if (info.state == DeviceState::kReady) {
        listener->DeviceConnected(info);
      } else if (info.state != DeviceState::kUnreachable) {
        listener->DeviceStatus(udid, kStatusUnlockAndTrust);
      }
      lock.lock();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  IDeviceListener* m_listener = nullptr;
  std::deque<std::string> m_queue;
  bool m_closing = false;
  bool m_subscribed = false;
  std::thread m_worker;
};

}  // namespace

std::unique_ptr<IDeviceCentre> MakeDeviceCentre() {
  return std::make_unique<CImobileDeviceCentre>();
}

}  // namespace tarsen::device
