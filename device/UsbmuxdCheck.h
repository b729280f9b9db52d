// Whether usbmuxd, the service through which every program on Linux talks to a phone over USB,
// is installed, has its socket and answers on it. It takes the place of the phone driver
// installation other systems need: nothing is downloaded, the user is told what to do.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarsen::device {

struct UsbmuxdProbe {
  std::vector<std::filesystem::path> programs;  // any of them present: installed
  std::filesystem::path socket;                 // the Unix socket libusbmuxd connects to
  bool remote = false;  // USBMUXD_SOCKET_ADDRESS names a TCP address: not checked here
};

// Debian's program paths, and the socket libusbmuxd itself uses: the "UNIX:<path>" of
// USBMUXD_SOCKET_ADDRESS when set, else /var/run/usbmuxd.
UsbmuxdProbe DefaultUsbmuxdProbe();

struct UsbmuxdStatus {
  bool installed = false;
  bool socketPresent = false;
  bool running = false;  // something accepts connections on the socket
  std::filesystem::path socket;
};

UsbmuxdStatus CheckUsbmuxd(const UsbmuxdProbe& probe = DefaultUsbmuxdProbe());

// The language key of the advice for the user: "UsbmuxdMissing" (install it), "UsbmuxdStopped"
// (installed, not running), or empty when it runs.
std::string UsbmuxdAdviceKey(const UsbmuxdStatus& status);

}  // namespace tarsen::device
