#include "diag/CheckedAlloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "app/shell/Config.h"
#include "diag/EventReport.h"
#include "diag/MachineInfo.h"
#include "diag/RunLog.h"

namespace tarsen {
namespace {

constexpr uint16_t kBlockMagic = 0x5A4B;
constexpr uint8_t kTrailerMark = 0xA5;
constexpr size_t kHeaderSize = 8;
constexpr uint64_t kLevelBytes = 104857600;  // 100 MiB
constexpr unsigned kFirstReportedLevel = 10;
constexpr unsigned kBadHeaderCode = 999;
// Above this a 32-bit system is the likely cause of a failed allocation.
constexpr uint64_t kNeeds64BitBytes = 0x44C00000;

struct Stats {
  std::mutex lock;
  uint64_t inUse = 0;
  uint64_t highestLevel = 0;
};
struct ReportedCodes {
  std::mutex lock;
  std::set<std::pair<uint32_t, unsigned>> codes;
};
Stats& TheStats() {
  static Stats* stats = new Stats;
  return *stats;
}
ReportedCodes& Reported() {
  static ReportedCodes* reported = new ReportedCodes;
  return *reported;
}
std::mutex g_notifierLock;
std::function<void(const std::string&)> g_notifier;

// True the first time report `type` names `code` this run.
bool FirstReport(uint32_t type, unsigned code) {
  std::lock_guard lock(Reported().lock);
  return Reported().codes.insert({type, code}).second;
}

uint16_t GetLe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
uint32_t GetLe32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

[[noreturn]] void AllocationFailed(size_t size, uint16_t tag) {
  uint64_t inUse;
  {
    std::lock_guard lock(TheStats().lock);
    inUse = TheStats().inUse;
  }
  const uint64_t blockSize = size > SIZE_MAX - kCheckedBlockOverhead
                                 ? uint64_t{size}
                                 : uint64_t{size} + kCheckedBlockOverhead;
  std::string report =
      "Mem size: " + FormatSize(inUse) + "    alloc size: " + FormatSize(blockSize);
  const MemoryStatus memory = PhysicalMemory();
  if (memory.known) {
    report += "   line: " + std::to_string(tag) + "  AllMem: " + std::to_string(memory.totalMiB) +
              "   FreeMem: " + std::to_string(memory.availableMiB) + "     ";
  }
  SendReport(kReportMemState, report, true);
  std::string text = GetLangTextOr("AllocMemFailed", "Out of memory, could not allocate") + ": " +
                     FormatSize(size);
  if (OsIs32Bit() && inUse > kNeeds64BitBytes) {
    text += "\n" + GetLangTextOr("NeedUseOs64", "Please run this program on a 64-bit system.");
  }
  std::function<void(const std::string&)> notifier;
  {
    std::lock_guard lock(g_notifierLock);
    notifier = g_notifier;
  }
  if (notifier) {
    notifier(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  FatalExit(1, "Alloc mem failed!");
}

}  // namespace

void* CheckedAlloc(size_t size, uint16_t tag) {
  if (size > UINT32_MAX - kCheckedBlockOverhead) AllocationFailed(size, tag);
  const size_t blockSize = size + kCheckedBlockOverhead;
  auto* block = static_cast<uint8_t*>(std::calloc(1, blockSize));
  if (!block) AllocationFailed(size, tag);
  block[0] = static_cast<uint8_t>(kBlockMagic);
  block[1] = static_cast<uint8_t>(kBlockMagic >> 8);
  block[2] = static_cast<uint8_t>(tag);
  block[3] = static_cast<uint8_t>(tag >> 8);
  for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<uint8_t>(size >> (8 * i));
  block[kHeaderSize + size] = kTrailerMark;

  uint64_t bigReport = 0;
  {
    std::lock_guard lock(TheStats().lock);
    TheStats().inUse += blockSize;
    const uint64_t level = TheStats().inUse / kLevelBytes;
    if (level > TheStats().highestLevel && level >= kFirstReportedLevel) {
      TheStats().highestLevel = level;
      bigReport = TheStats().inUse >> 20;
    }
  }
  // Reports are queued outside the statistics lock.
  if (bigReport) SendReport(kReportMemBig, "Mem big: " + std::to_string(bigReport) + "(MB)", true);
  return block + kHeaderSize;
}

void CheckedFree(void* data) {
  if (!data) return;
  uint8_t* block = static_cast<uint8_t*>(data) - kHeaderSize;
  if (GetLe16(block) != kBlockMagic) {
    if (FirstReport(kReportMemBeginError, kBadHeaderCode)) {
      SendReport(kReportMemBeginError, "Mem begin err: " + std::to_string(kBadHeaderCode) + "  ",
                 true);
    }
    return;
  }
  const uint16_t tag = GetLe16(block + 2);
  const uint32_t size = GetLe32(block + 4);
  if (block[kHeaderSize + size] != kTrailerMark) {
    // Freed all the same: the data is the caller's, only the mark after it was hit.
    if (FirstReport(kReportMemEndError, tag)) {
      SendReport(kReportMemEndError, "Mem end err: " + std::to_string(tag) + "  ", true);
    }
  }
  const uint64_t blockSize = uint64_t{size} + kCheckedBlockOverhead;
  std::string underflow;
  {
    std::lock_guard lock(TheStats().lock);
    if (TheStats().inUse < blockSize) {
      underflow = "Mem size: " + std::to_string(TheStats().inUse) +
                  "    free size: " + std::to_string(blockSize);
    } else {
      TheStats().inUse -= blockSize;
    }
  }
  if (!underflow.empty()) SendReport(kReportMemState, underflow, true);
  std::free(block);
}

uint64_t CheckedBytesInUse() {
  std::lock_guard lock(TheStats().lock);
  return TheStats().inUse;
}

void SetAllocFailureNotifier(std::function<void(const std::string& text)> notifier) {
  std::lock_guard lock(g_notifierLock);
  g_notifier = std::move(notifier);
}

void ResetCheckedAllocStats() {
  {
    std::lock_guard lock(TheStats().lock);
    TheStats().inUse = 0;
    TheStats().highestLevel = 0;
  }
  std::lock_guard lock(Reported().lock);
  Reported().codes.clear();
}

}  // namespace tarsen
