// Runs the built tarsen program with stdin from /dev/null and stdout/stderr captured in files in
// `scratch` (so stderr is not a terminal). A non-empty `home` becomes the program's state folder
// (TARSEN_HOME), so that runs neither read nor leave the user's settings.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/fixtures/FixtureUtil.h"

namespace tarsen {

struct CliRunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline CliRunResult RunProgram(const std::filesystem::path& scratch,
                               const std::vector<std::string>& args,
                               const std::filesystem::path& home = {}) {
  const std::filesystem::path outPath = scratch / "stdout.txt";
  const std::filesystem::path errPath = scratch / "stderr.txt";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(TARSEN_CLI_BINARY));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!home.empty()) setenv("TARSEN_HOME", home.c_str(), 1);
    execv(TARSEN_CLI_BINARY, argv.data());
    _exit(127);
  }
  CliRunResult result;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = fixtures::ReadFileBytes(outPath);
  result.err = fixtures::ReadFileBytes(errPath);
  return result;
}

}  // namespace tarsen
