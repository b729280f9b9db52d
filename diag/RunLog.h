// The run log RunInfo.txt (one line per start and per fatal exit) in the state folder, the fatal
// exit, and the two formatting helpers the diagnostics texts use.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tarsen {

// Local time as "YYYY-MM-DD hh:mm:ss".
std::string FormatNow();
std::string FormatLocalTime(std::time_t when);

// A byte count for a report: "1023(B)", "1.50(KB)", "12.25(MB)", "3.00(GB)", "1.00(TB)". Each unit
// is worked out from the count already cut to the unit below (a megabyte count drops the bytes
// beyond whole kilobytes first), so the figures match the reports older builds sent.
std::string FormatSize(uint64_t bytes);

// Appends "<FormatNow> <code>" to RunInfo.txt in the state folder, creating folder and file;
// never truncates. Code 0 is written at each start of the desktop program, 1 by FatalExit. False
// when the line could not be written.
bool AppendRunInfo(unsigned code);

// Ends the program when it cannot go on: stops the report sender taking new work, sends the exit
// report "Exception: <run id><reason>" at once (only where an earlier report reached the server),
// appends run-log code 1, waits 300 ms and exits with `exitCode` (static destructors run, as with
// std::exit). Any thread may call it.
[[noreturn]] void FatalExit(int exitCode, std::string_view reason);

}  // namespace tarsen
