// The checked allocator for file and report buffers: every block carries a header (magic, the
// caller's tag, the data length) and a trailer mark, so a write past the end is caught when the
// block is freed. It counts the bytes in use and reports overruns, big totals and failures as
// event reports (each error code once per run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarsen {

// Header (2-byte magic, 2-byte tag, 4-byte length) + data + 1 trailer byte.
inline constexpr size_t kCheckedBlockOverhead = 9;

// Zeroed data of `size` bytes, tagged with `tag`. A request of 0 bytes gives a valid empty block.
// When memory cannot be had (or the size does not fit the 32-bit length field), the failure is
// reported, the front-end's notifier shows the user why, and the program ends through FatalExit;
// CheckedAlloc never returns null.
void* CheckedAlloc(size_t size, uint16_t tag);
// Frees a block from CheckedAlloc; null is ignored. A block whose header is not ours is reported
// (once) and left alone; one whose trailer was overwritten is reported (once per tag) and freed.
void CheckedFree(void* data);

// Bytes in use by checked blocks, overhead included.
uint64_t CheckedBytesInUse();

// Called with the user-facing text ("AllocMemFailed: <size>", plus the 64-bit advice on a 32-bit
// system) before the program ends for lack of memory; a desktop front-end shows it in a prompt.
// Without one, the text goes to standard error.
void SetAllocFailureNotifier(std::function<void(const std::string& text)> notifier);

// Forgets the counters and the codes already reported (tests).
void ResetCheckedAllocStats();

}  // namespace tarsen
