// What the device tests share: a private temporary folder, a sink that records every event, and a
// stand-in idevicebackup2 that prints the recorded output of a real run.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/Events.h"

namespace tarsen::device::test {

class CTempFolder {
 public:
  CTempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarsen-device-XXXXXX").string();
    if (mkdtemp(pattern.data())) m_path = pattern;
  }
  ~CTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Progress is recorded under the code -1 with the percent as its data.
class CRecordingSink : public IEventSink {
 public:
  void Progress(int percent) override { Add(-1, std::to_string(percent)); }
  void Result(int) override {}
  void BackupToolEvent(int code, const std::string& data) override { Add(code, data); }

  std::vector<std::pair<int, std::string>> Events() {
    std::lock_guard lock(m_lock);
    return m_events;
  }
  std::vector<int> Codes() {
    std::vector<int> codes;
    for (const auto& event : Events()) codes.push_back(event.first);
    return codes;
  }
  // Waits until `count` events of `code` arrived; false after `limit`.
  bool WaitFor(int code, int count = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(m_lock);
    return m_arrived.wait_for(lock, limit, [&] {
      int seen = 0;
      for (const auto& event : m_events) seen += event.first == code;
      return seen >= count;
    });
  }

 private:
  void Add(int code, std::string data) {
    {
      std::lock_guard lock(m_lock);
      m_events.emplace_back(code, std::move(data));
    }
    m_arrived.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::vector<std::pair<int, std::string>> m_events;
};

// Writes `folder`/idevicebackup2: it records its arguments in `folder`/args, runs `first`, prints
// `output` byte for byte, runs `then` (sh, with $UDID and $DIR of its command line) and exits with
// `status`.
inline std::filesystem::path WriteFakeTool(const std::filesystem::path& folder,
                                           const std::string& output, const std::string& then,
                                           int status, const std::string& first = "") {
  std::ofstream(folder / "output.txt", std::ios::binary) << output;
  const std::filesystem::path tool = folder / "idevicebackup2";
  std::ofstream(tool) << "#!/bin/sh\n"
                      << "echo \"$@\" > '" << (folder / "args").string() << "'\n"
                      << "UDID=\"$2\"; DIR=\"$5\"\n"
                      << first << "\n"
                      << "cat '" << (folder / "output.txt").string() << "'\n"
                      << then << "\n"
                      << "exit " << status << "\n";
  chmod(tool.c_str(), 0755);
  return tool;
}

// The tool's 50-character bar as it prints it, with the '\r' it starts with.
inline std::string Bar(int percent, const std::string& tail) {
  std::string bar = "\r[";
  for (int i = 0; i < 50; ++i) bar += i < percent / 2.0 ? '=' : ' ';
  char number[8];
  std::snprintf(number, sizeof number, "%3d", percent);
  return bar + "] " + number + "%" + tail;
}

}  // namespace tarsen::device::test
