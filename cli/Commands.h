// The table of command-line commands. Each command lives in its own file (cli/<Name>Command.cpp)
// and adds itself with a static CommandRegistrar, so adding a command touches no shared file.
// Parsing is CLI11's; each command keeps its own usage text, shown by --help.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tarsen::cli {

struct Command {
  const char* name;
  const char* summary;
  const char* usage;  // the --help text, starting "Usage: tarsen <name>"
  // Declares the command's options and arguments on `command` and returns what runs once they
  // are parsed; it returns the exit status: 0 success, 1 failure, 2 bad usage, 130 stopped.
  std::function<int()> (*declare)(CLI::App& command);
  int order = 100;  // position in the help text, lower first
};

// All registered commands, sorted by order then name.
std::vector<Command> Commands();

struct CommandRegistrar {
  explicit CommandRegistrar(const Command& command);
};

// Runs the command line `args` (without the program name) and returns the exit status.
int RunCommandLine(const std::vector<std::string>& args);

}  // namespace tarsen::cli
