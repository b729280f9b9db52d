// Stopping an analysis. The front-end requests a stop through the run's std::stop_source; the
// SQLite connections are interrupted through their progress handler, and the carver's page loop
// ends through ThrowIfStopped in its progress callback. The exception unwinds the source, whose
// destructors remove every private copy it made.
#pragma once

#include <exception>
#include <stop_token>

namespace tarsen {

struct AnalysisStopped : std::exception {
  const char* what() const noexcept override { return "the analysis was stopped"; }
};

inline void ThrowIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested()) throw AnalysisStopped();
}

}  // namespace tarsen
