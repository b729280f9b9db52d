// Why a table could not be read. A damaged database and an empty one must not look the same to the
// user: the row loops and the drivers report every failure here, and the front-ends show it next to
// what was still read.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tarsen {

struct LoadWarning {
  std::string source;    // the data source ("messages")
  std::string database;  // the file it read, as the backup stores it
  std::string table;     // the table or query; empty when the whole database failed
  std::string reason;    // SQLite's (or the system's) own words
};

// Collects the warnings of one analysis run. Safe to call from any thread.
class CDiagnostics {
 public:
  void Report(LoadWarning warning);
  std::vector<LoadWarning> Warnings() const;
  bool Empty() const;

 private:
  mutable std::mutex m_lock;
  std::vector<LoadWarning> m_warnings;
};

// "sms.db, table message: database disk image is malformed".
std::string FormatLoadWarning(const LoadWarning& warning);

}  // namespace tarsen
