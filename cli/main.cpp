// The command-line front-end: the whole recovery job without a window.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace {

void PrintUsage(FILE* out) {
  std::fputs(
      "Usage: tarsen <command> [options]\n"
      "\n"
      "Recovers iPhone data, deleted records included, from device backups.\n"
      "\n"
      "Commands:\n",
      out);
  for (const auto& command : tarsen::cli::Commands())
    std::fprintf(out, "  %-10s %s\n", command.name, command.summary);
  std::fputs(
      "\n"
      "Options:\n"
      "  --help     show this text (or a command's own help after its name)\n"
      "  --version  show the program version\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    PrintUsage(stdout);
    return 0;
  }
  if (first == "--version" || first == "-V") {
    std::printf("tarsen %s\n", TARSEN_VERSION);
    return 0;
  }
  for (const auto& command : tarsen::cli::Commands()) {
    if (first == command.name) {
      std::vector<std::string> args(argv + 2, argv + argc);
      return command.run(args);
    }
  }
  std::fprintf(stderr, "tarsen: unknown command '%s'\n\n", first.c_str());
  PrintUsage(stderr);
  return 2;
}
