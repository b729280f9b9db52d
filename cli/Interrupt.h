// Ctrl-C and termination requests. main() blocks SIGINT, SIGTERM and SIGHUP before any thread
// starts and a watcher thread takes them with sigwait, so a stop never runs inside a signal
// handler: the watcher asks the running analysis to stop, and the command unwinds normally,
// removing every private copy it made, before it exits with 130.
#pragma once

#include <functional>

namespace tarsen::cli {

inline constexpr int kExitInterrupted = 130;

// Starts the watcher; call once, first thing in main.
void StartInterruptWatch();
// True once the user asked to stop.
bool Interrupted();
// Called from the watcher when the user asks to stop; replaces the previous one. Pass {} to clear.
// While no action is set, a stop request ends the process at once through ExitInterrupted.
void SetInterruptAction(std::function<void()> action);
// Adds work that must happen before the process ends early (restore the terminal, remove
// decrypted copies). Runs on the watcher or the main thread; must not take locks the run holds.
void AddInterruptCleanup(void (*cleanup)());
// Runs the cleanups, removes every registered private copy, says "stopped" and exits with 130
// without freeing what the run holds.
[[noreturn]] void ExitInterrupted();

}  // namespace tarsen::cli
