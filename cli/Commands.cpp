// One line per command keeps the help text and the dispatcher in step.
#include "cli/Commands.h"

namespace tarsen::cli {

const std::vector<Command>& Commands() {
  static const std::vector<Command> kCommands = {};
  return kCommands;
}

}  // namespace tarsen::cli
