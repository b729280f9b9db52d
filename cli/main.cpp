// The command-line front-end: the whole recovery job without a window.
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "diag/CrashHandler.h"

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the blocked signals.
  tarsen::cli::StartInterruptWatch();
  tarsen::InstallCrashHandler();
  return tarsen::cli::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
