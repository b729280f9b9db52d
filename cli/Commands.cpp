// Registry behind the command table and the parse of the whole command line with CLI11. CLI11's
// own messages are turned into our one-line form ("tarsen scan: unknown option '--x' (see tarsen
// scan --help)"), and each command's hand-written usage text serves as its help.
#include "cli/Commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "cli/CliSupport.h"

namespace tarsen::cli {
namespace {

std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

void PrintUsage(FILE* out) {
  std::fputs(
      "Usage: tarsen <command> [options]\n"
      "\n"
      "Recovers iPhone data, deleted records included, from device backups.\n"
      "\n"
      "Commands:\n",
      out);
  for (const auto& command : Commands()) {
    std::fprintf(out, "  %-13s %s\n", command.name, command.summary);
  }
  std::fputs(
      "\n"
      "Options:\n"
      "  --help        show this text (or a command's own help after its name)\n"
      "  --version     show the program version\n",
      out);
}

// "--category: 1 required TEXT missing" names the option before the colon.
std::string OptionOf(const std::string& message) {
  const size_t colon = message.find(':');
  return colon == std::string::npos ? std::string() : message.substr(0, colon);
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

int RunCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string& first = args.front();
  if (first == "--help" || first == "-h" || first == "help") {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (first == "--version" || first == "-V") {
    std::printf("tarsen %s\n", TARSEN_VERSION);
    return kExitOk;
  }
  for (const Command& command : Commands()) {
    if (first != command.name) continue;
    CLI::App app(command.summary, std::string("tarsen ") + command.name);
    app.set_help_flag();
    bool help = false;
    app.add_flag("-h,--help", help);
    // Unknown options and extra arguments are reported in our words below.
    app.allow_extras();
    const std::function<int()> run = command.declare(app);
    // CLI11 parses the arguments in reverse order from a vector.
    std::vector<std::string> rest(args.rbegin(), args.rend() - 1);
    try {
      app.parse(rest);
    } catch (const CLI::ArgumentMismatch& e) {
      return UsageError(command.name, "option " + OptionOf(e.what()) + " needs a value");
    } catch (const CLI::ParseError& e) {
      return UsageError(command.name, e.what());
    }
    if (help) {
      std::fputs(command.usage, stdout);
      return kExitOk;
    }
    for (const std::string& extra : app.remaining()) {
      if (extra.size() > 1 && extra[0] == '-') {
        return UsageError(command.name, "unknown option '" + extra + "'");
      }
      return UsageError(command.name, "unexpected argument '" + extra + "'");
    }
    return run();
  }
  std::fprintf(stderr, "tarsen: unknown command '%s'\n\n", first.c_str());
  PrintUsage(stderr);
  return kExitUsage;
}

}  // namespace tarsen::cli
