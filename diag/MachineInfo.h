// What the event reports say about the machine and the run: the machine identifier (processor
// signature and the serial number of the disk holding the root file system, from udev or sysfs),
// the operating-system version string, physical memory and the run identifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarsen {

// "%08X%08X" of EDX and EAX of processor identification leaf 1; empty where the processor has no
// such instruction.
std::string ProcessorIdPart();
// Serial number of the physical disk that holds "/", spaces trimmed; empty when unknown (a
// container's overlay file system, a network root). `sysRoot` and `udevData` are "/sys" and
// "/run/udev/data" except in tests.
std::string SystemDiskSerial(const std::filesystem::path& sysRoot = "/sys",
                             const std::filesystem::path& udevData = "/run/udev/data");
// The serial of the block device `major`:`minor`: udev's ID_SERIAL_SHORT (which partitions and
// mapped devices inherit), else the sysfs "serial" or unit-serial page of the whole disk below it.
std::string BlockDeviceSerial(unsigned major, unsigned minor, const std::filesystem::path& sysRoot,
                              const std::filesystem::path& udevData);
// Processor part cut to 45 characters, the disk part cut so both hold 60 at most, joined by
// "-_-"; spaces become "-"; at most 64 characters.
std::string ComposeMachineIdentifier(std::string_view processorPart, std::string_view diskPart);
// The identifier of this machine, worked out on first use and kept for the process.
std::string MachineIdentifier();

// "<major>.<minor>.<width>": the kernel's major and minor release and the system's pointer width
// (64 on a 64-bit kernel, also for a 32-bit program on it).
std::string OsVersionString();
// True when OsVersionString names a 32-bit system.
bool OsIs32Bit();

struct MemoryStatus {
  bool known = false;
  uint64_t totalMiB = 0;
  uint64_t availableMiB = 0;
};
MemoryStatus PhysicalMemory();

// Decimal text of a number below 1000000 drawn once per run (by DrawRunIdentifier, when the start
// report is built); empty before.
std::string RunIdentifier();
std::string DrawRunIdentifier();

}  // namespace tarsen
