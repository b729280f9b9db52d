// The crash handler: on a fatal signal (segmentation fault, bus error, illegal instruction,
// arithmetic fault, abort, also from an uncaught exception) it appends "<h>:<m>:<s> dexception" to
// log.txt in the state folder and writes a text dump named from the local month, day, hour, minute
// and second ("33957.dmp" for 3 March 09:05:07, so two moments can share a name and the later
// dump replaces the earlier). The dump holds the signal, a backtrace with the function names the
// program exports, and the memory map that lets addr2line resolve the rest. The signal is then
// raised again, so the parent sees the program killed by it (and a core dump where enabled).
#pragma once

#include <filesystem>
#include <string>

namespace tarsen {

// Installs the handler for the fatal signals and a terminate handler that records an uncaught
// exception's text before aborting. Dumps go to `folder` (created here); the default is the state
// folder. Call once, early, on the main thread; false when the folder cannot be created or its
// path is too long (no handler is installed then).
bool InstallCrashHandler();
bool InstallCrashHandler(const std::filesystem::path& folder);

// "9:5:7 dexception\n": the log.txt line for a crash at 09:05:07, without zero padding.
std::string CrashLogLine(int hour, int minute, int second);
// "33957.dmp": the dump name for 3 March 09:05:07 (month and day counted from 1).
std::string CrashDumpName(int month, int day, int hour, int minute, int second);

}  // namespace tarsen
