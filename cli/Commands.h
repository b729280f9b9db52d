// The table of command-line commands. Each command lives in its own file (cli/<Name>Command.cpp)
// and adds itself with a static CommandRegistrar, so adding a command touches no shared file.
#pragma once

#include <string>
#include <vector>

namespace tarsen::cli {

struct Command {
  const char* name;
  const char* summary;
  // Returns the process exit status: 0 success, 1 failure, 2 bad usage.
  int (*run)(const std::vector<std::string>& args);
  int order = 100;  // position in the help text, lower first
};

// All registered commands, sorted by order then name.
std::vector<Command> Commands();

struct CommandRegistrar {
  explicit CommandRegistrar(const Command& command);
};

}  // namespace tarsen::cli
