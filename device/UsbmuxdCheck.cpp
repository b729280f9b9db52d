// usbmuxd is started by udev when a phone is plugged in (Debian's usbmuxd package) and stops again
// some time after the last one leaves, so "installed but not running" is the usual state of a
// machine without a phone and is told apart from "not installed".
#include "device/UsbmuxdCheck.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tarsen::device {

namespace fs = std::filesystem;

UsbmuxdProbe DefaultUsbmuxdProbe() {
  UsbmuxdProbe probe;
  probe.programs = {"/usr/sbin/usbmuxd", "/usr/bin/usbmuxd", "/usr/local/sbin/usbmuxd",
                    "/usr/local/bin/usbmuxd"};
  probe.socket = "/var/run/usbmuxd";
  if (const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS"); address && *address) {
    const std::string text = address;
    if (text.rfind("UNIX:", 0) == 0) {
      probe.socket = text.substr(5);
    } else {
      probe.remote = true;
    }
  }
  return probe;
}

namespace {

bool Answers(const fs::path& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

UsbmuxdStatus CheckUsbmuxd(const UsbmuxdProbe& probe) {
  UsbmuxdStatus status;
  status.socket = probe.socket;
  std::error_code ec;
  for (const fs::path& program : probe.programs) {
    if (fs::is_regular_file(program, ec)) status.installed = true;
  }
  if (probe.remote) {
    // A usbmuxd on another machine: libusbmuxd's own connection attempt is the test.
    status.installed = status.socketPresent = status.running = true;
    return status;
  }
  status.socketPresent = fs::is_socket(probe.socket, ec);
  status.running = status.socketPresent && Answers(probe.socket);
  // A daemon answering on the socket is installed, wherever its program lies.
  if (status.running) status.installed = true;
  return status;
}

std::string UsbmuxdAdviceKey(const UsbmuxdStatus& status) {
  if (status.running) return {};
  return status.installed ? "UsbmuxdStopped" : "UsbmuxdMissing";
}

}  // namespace tarsen::device
