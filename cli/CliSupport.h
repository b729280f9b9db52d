// Argument parsing, category names and the terminal progress bar shared by the commands.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Events.h"

namespace tarsen::cli {

// Parsed command line of one command: options by name (repeatable ones keep every value in order)
// and positional arguments.
struct ParsedArgs {
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> positional;
  bool Has(const std::string& name) const { return options.count(name) > 0; }
  // The last value given for `name`, or `fallback`.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  const std::vector<std::string>& All(const std::string& name) const;
};

struct OptionSpec {
  const char* name;  // without the leading dashes
  bool takesValue;
};

// Accepts "--name value", "--name=value" and flags; "--" ends options. On an unknown option or a
// missing value returns nothing and writes one line to stderr.
std::optional<ParsedArgs> ParseArgs(const std::vector<std::string>& args,
                                    const std::vector<OptionSpec>& specs, const char* command);

// Category names of the command line ("sms", "contacts", ...) and the codes 0 to 17.
struct CategoryName {
  int code;
  const char* name;
};
const std::vector<CategoryName>& CategoryNames();
// Accepts a name (case-insensitive) or a decimal code; -1 when unknown.
int CategoryFromText(const std::string& text);
const char* CategoryNameOf(int code);

// Draws a one-line progress bar on stderr when it is a terminal; silent otherwise.
class CTerminalProgress : public IEventSink {
 public:
  explicit CTerminalProgress(std::string label);
  ~CTerminalProgress() override;
  void Progress(int percent) override;
  void Result(int panel) override { (void)panel; }
  void Finish();

 private:
  std::string m_label;
  bool m_enabled;
  int m_last = -1;
  bool m_finished = false;
};

// Writes `text` as a JSON string literal (quotes included) with control characters escaped.
std::string JsonString(const std::string& text);

}  // namespace tarsen::cli
