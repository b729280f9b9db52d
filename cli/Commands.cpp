// Registry behind the command table; a function-local static avoids initialisation-order trouble
// between the command files.
#include "cli/Commands.h"

#include <algorithm>
#include <cstring>

namespace tarsen::cli {
namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace

CommandRegistrar::CommandRegistrar(const Command& command) { Registry().push_back(command); }

std::vector<Command> Commands() {
  std::vector<Command> sorted = Registry();
  std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) {
    return a.order != b.order ? a.order < b.order : std::strcmp(a.name, b.name) < 0;
  });
  return sorted;
}

}  // namespace tarsen::cli
