#include "diag/MachineInfo.h"

#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <system_error>

namespace tarsen {
namespace {

namespace fs = std::filesystem;

std::string ReadSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), {});
  return text;
}

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// "E:ID_SERIAL_SHORT=..." in a udev database record.
std::string UdevProperty(const std::string& record, std::string_view name) {
  const std::string key = "E:" + std::string(name) + "=";
  size_t at = 0;
  while (at < record.size()) {
    size_t end = record.find('\n', at);
    if (end == std::string::npos) end = record.size();
    if (record.compare(at, key.size(), key) == 0) {
      return Trim(std::string_view(record).substr(at + key.size(), end - at - key.size()));
    }
    at = end + 1;
  }
  return {};
}

// Printable ASCII of a unit-serial VPD page (page 0x80): a 4-byte header, then the serial.
std::string VpdSerial(const std::string& page) {
  if (page.size() <= 4) return {};
  std::string serial;
  for (size_t i = 4; i < page.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(page[i]);
    if (c < 0x20 || c > 0x7e) break;
    serial += static_cast<char>(c);
  }
  return Trim(serial);
}

std::string SysfsSerial(fs::path device, int depth) {
  std::error_code ec;
  if (depth > 4 || !fs::is_directory(device, ec)) return {};
  // A partition's own folder lies inside its disk's.
  if (fs::exists(device / "partition", ec)) device = device.parent_path();
  for (const char* name : {"device/serial", "serial"}) {
    std::string serial = Trim(ReadSmallFile(device / name));
    if (!serial.empty()) return serial;
  }
  std::string serial = VpdSerial(ReadSmallFile(device / "device" / "vpd_pg80"));
  if (!serial.empty()) return serial;
  // A mapped device (LVM, dm-crypt) takes the serial of the first disk below it.
  for (const auto& entry : fs::directory_iterator(device / "slaves", ec)) {
    serial = SysfsSerial(fs::canonical(entry.path(), ec), depth + 1);
    if (!serial.empty()) return serial;
  }
  return {};
}

std::mutex g_runIdLock;
std::string g_runId;

}  // namespace

std::string ProcessorIdPart() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    char text[32];
    std::snprintf(text, sizeof text, "%08X%08X", edx, eax);
    return text;
  }
#endif
  return {};
}

std::string BlockDeviceSerial(unsigned major, unsigned minor, const fs::path& sysRoot,
                              const fs::path& udevData) {
  const std::string number = std::to_string(major) + ":" + std::to_string(minor);
  const std::string record = ReadSmallFile(udevData / ("b" + number));
  for (const char* name : {"ID_SERIAL_SHORT", "ID_SERIAL"}) {
    std::string serial = UdevProperty(record, name);
    if (!serial.empty()) return serial;
  }
  std::error_code ec;
  const fs::path device = fs::canonical(sysRoot / "dev" / "block" / number, ec);
  return ec ? std::string() : SysfsSerial(device, 0);
}

std::string SystemDiskSerial(const fs::path& sysRoot, const fs::path& udevData) {
  struct stat info {};
  if (stat("/", &info) != 0) return {};
  // Anonymous devices (major 0) are overlay, tmpfs and network roots: no disk to name.
  if (major(info.st_dev) == 0) return {};
  return BlockDeviceSerial(major(info.st_dev), minor(info.st_dev), sysRoot, udevData);
}

std::string ComposeMachineIdentifier(std::string_view processorPart, std::string_view diskPart) {
  std::string processor(processorPart.substr(0, 45));
  std::string disk(diskPart);
  if (processor.size() + disk.size() > 60) disk.resize(60 - processor.size());
  std::string id = processor + "-_-" + disk;
  for (char& c : id) {
    if (c == ' ') c = '-';
  }
  if (id.size() > 64) id.resize(64);
  return id;
}

std::string MachineIdentifier() {
  static const std::string id = ComposeMachineIdentifier(ProcessorIdPart(), SystemDiskSerial());
  return id;
}

std::string OsVersionString() {
  struct utsname names {};
  unsigned major = 0, minor = 0;
  if (uname(&names) == 0) std::sscanf(names.release, "%u.%u", &major, &minor);
  const std::string machine = names.machine;
  const bool wide = machine.find("64") != std::string::npos || machine == "s390x";
  return std::to_string(major) + "." + std::to_string(minor) + "." + (wide ? "64" : "32");
}

bool OsIs32Bit() {
  const std::string version = OsVersionString();
  return version.size() >= 3 && version.compare(version.size() - 3, 3, ".32") == 0;
}

MemoryStatus PhysicalMemory() {
  MemoryStatus status;
  // MemAvailable counts reclaimable cache as free, as the user would expect.
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  uint64_t kib = 0;
  std::string unit;
  bool total = false, available = false;
  while (meminfo >> name >> kib >> unit) {
    if (name == "MemTotal:") status.totalMiB = kib / 1024, total = true;
    if (name == "MemAvailable:") status.availableMiB = kib / 1024, available = true;
  }
  if (!total || !available) {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return status;
    status.totalMiB = uint64_t{info.totalram} * info.mem_unit / (1024 * 1024);
    status.availableMiB = uint64_t{info.freeram} * info.mem_unit / (1024 * 1024);
  }
  status.known = status.totalMiB > 0;
  return status;
}

std::string RunIdentifier() {
  std::lock_guard lock(g_runIdLock);
  return g_runId;
}

std::string DrawRunIdentifier() {
  std::random_device seed;
  std::mt19937 generator(seed());
  std::uniform_int_distribution<unsigned> number(0, 999999);
  std::lock_guard lock(g_runIdLock);
  g_runId = std::to_string(number(generator));
  return g_runId;
}

}  // namespace tarsen
