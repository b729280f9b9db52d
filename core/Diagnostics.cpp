#include "core/Diagnostics.h"

#include <filesystem>

namespace tarsen {

void CDiagnostics::Report(LoadWarning warning) {
  std::lock_guard<std::mutex> hold(m_lock);
  // A row loop that fails the same way on every retry says nothing new the second time.
  for (const LoadWarning& known : m_warnings) {
    if (known.source == warning.source && known.database == warning.database &&
        known.table == warning.table && known.reason == warning.reason) {
      return;
    }
  }
  m_warnings.push_back(std::move(warning));
}

std::vector<LoadWarning> CDiagnostics::Warnings() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_warnings;
}

bool CDiagnostics::Empty() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_warnings.empty();
}

std::string FormatLoadWarning(const LoadWarning& warning) {
  std::string text = std::filesystem::path(warning.database).filename().string();
  if (!warning.table.empty()) text += (text.empty() ? "table " : ", table ") + warning.table;
  return text + (text.empty() ? "" : ": ") + warning.reason;
}

}  // namespace tarsen
