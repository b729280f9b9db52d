// idevicebackup2's output, which a tool gone wrong (or another program under its name) may fill
// with anything: the line splitter and the line classes on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/BackupToolOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tarsen::device::CToolLineSplitter splitter([](std::string_view line) {
    if (line.empty() || line.size() > tarsen::device::CToolLineSplitter::kMaxToolLine) {
      __builtin_trap();
    }
    const tarsen::device::ToolLine parsed = tarsen::device::ParseBackupToolLine(line);
    if (parsed.percent < 0 || parsed.percent > 100) __builtin_trap();
    tarsen::device::BackupErrorKey(line);
  });
  // Split in two reads, as a pipe may deliver it.
  splitter.Feed(bytes.substr(0, size / 2));
  splitter.Feed(bytes.substr(size / 2));
  splitter.Finish();
  return 0;
}
