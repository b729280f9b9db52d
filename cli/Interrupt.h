// Ctrl-C and termination requests. main() blocks SIGINT and SIGTERM before any thread starts and a
// watcher thread takes them with sigwait, so a stop never runs inside a signal handler: the watcher
// asks the running analysis to stop, and the command unwinds normally, removing every private copy
// it made, before it exits with 130.
#pragma once

#include <functional>

namespace tarsen::cli {

inline constexpr int kExitInterrupted = 130;

// Starts the watcher; call once, first thing in main.
void StartInterruptWatch();
// True once the user asked to stop.
bool Interrupted();
// Called from the watcher when the user asks to stop; replaces the previous one. Pass {} to clear.
void SetInterruptAction(std::function<void()> action);

}  // namespace tarsen::cli
