// The table of command-line commands; each command lives in its own file and registers here.
#pragma once

#include <string>
#include <vector>

namespace tarsen::cli {

struct Command {
  const char* name;
  const char* summary;
  // Returns the process exit status: 0 success, 1 failure, 2 bad usage.
  int (*run)(const std::vector<std::string>& args);
};

const std::vector<Command>& Commands();

}  // namespace tarsen::cli
