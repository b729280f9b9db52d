// The analysis driver. Choices a reader may question:
// - Backup folders compare exactly after normalisation: Linux paths are case-sensitive, so two
//   folders differing in case are two backups.
// - A folder that does not exist is a missing backup, even though the index would open it as an
//   empty plain folder; the user asked for a backup that is not there.
// - A run whose manifest lookup fails ends with "nothing found" rather than an empty results panel.
#include "pipeline/AnalysisDriver.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include "backup/FileListDB.h"
#include "core/Stop.h"
#include "pipeline/CategoryTable.h"

namespace tarsen {
namespace {

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CAnalysisDriver::CAnalysisDriver(IEventSink* events, BackupIndexFactory indexFactory, Clock clock)
    : m_events(events),
      m_indexFactory(std::move(indexFactory)),
      m_clock(clock ? std::move(clock) : Clock(UnixNow)) {}

CAnalysisDriver::~CAnalysisDriver() { Wait(); }

void CAnalysisDriver::Wait() {
  if (m_worker.joinable()) m_worker.join();
}

void CAnalysisDriver::RequestStop() {
  std::lock_guard<std::mutex> hold(m_stateLock);
  m_stop.request_stop();
}

bool CAnalysisDriver::Busy() const {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_running;
}

int CAnalysisDriver::OpenBackupIndex(const std::string& folder) {
  m_index.reset();
  m_lastErrorKey.clear();
  std::error_code ec;
  const std::string normalized = NormalizeBackupFolder(folder);
  std::unique_ptr<IBackupIndex> index;
  if (!folder.empty() && std::filesystem::is_directory(normalized, ec) && m_indexFactory) {
    index = m_indexFactory();
  }
  if (!index || !index->Open(normalized)) {
    m_backupFolder.clear();
    m_lastErrorKey = "NoBackupFound";
    if (m_events) m_events->UserMessage(m_lastErrorKey);
    return 0;
  }
  m_index = std::move(index);
  m_backupFolder = normalized;
  return 1;
}

int CAnalysisDriver::StartAnalysis(const std::string& folder, int code) {
  Wait();
  m_code = code;
  m_lastErrorKey.clear();
  const std::string normalized = NormalizeBackupFolder(folder);
  const bool sameBackup = !m_backupFolder.empty() && normalized == m_backupFolder;

  if (sameBackup && m_accounts && IsMessagingAppCode(code)) {
    const int64_t last = code == 0 ? m_accounts->m_lastQqAnalysis : m_accounts->m_lastWxAnalysis;
    if (last != 0 && m_clock() - last < kAccountReuseSeconds) {
      // Shown again from memory on the calling thread; the backup is not read.
      m_holder = NewHolder(code, true);
      const int panel = AnalyseMessagingApps(*m_holder);
      if (m_index) m_index->Close();
      PostResult(panel);
      return 1;
    }
  }
  if (!sameBackup) {
    if (m_backupChanged) m_backupChanged();
    m_accounts.reset();
  }
  if (!m_accounts) m_accounts = std::make_unique<CAccountList>();
  if (!OpenBackupIndex(normalized)) return 0;
  StartWorker(code);
  return 1;
}

std::unique_ptr<CCategoryHolder> CAnalysisDriver::NewHolder(int code, bool reuse) {
  // The old holder goes first: its sources may hold large record sets.
  m_holder.reset();
  auto holder = std::make_unique<CCategoryHolder>();
  holder->m_index = m_index ? m_index->Manifest() : nullptr;
  holder->m_code = code;
  holder->m_folderText = m_backupFolder.empty() ? std::string() : m_backupFolder + "/";
  holder->m_events = m_events;
  holder->m_accounts = m_accounts.get();
  holder->m_reuse = reuse;
  holder->m_lang = m_lang;
  holder->m_notesPassword = m_notesPassword;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_stop = std::stop_source();
    holder->m_stop = m_stop.get_token();
  }
  // What the index refuses (a linked or special stored file) must reach the run's warnings, or the
  // category would only look empty.
  if (holder->m_index) {
    holder->m_index->SetRunContext(&holder->m_diagnostics, "backup", holder->m_stop);
    for (const std::string& problem : holder->m_index->ManifestProblems()) {
      holder->m_diagnostics.Report({"backup", m_backupFolder, std::string(), problem});
    }
  }
  return holder;
}

void CAnalysisDriver::StartWorker(int code) {
  m_holder = NewHolder(code, false);
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_running = true;
  }
  m_worker = std::thread([this] { RunWorker(); });
}

void CAnalysisDriver::RunWorker() {
  CCategoryHolder& holder = *m_holder;
  const int code = holder.m_code;
  // Nothing may leave the worker as an exception; a run that breaks shows "nothing found".
  int panel = kPanelNothingFound;
  try {
    if (IsMessagingAppCode(code)) {
      panel = AnalyseMessagingApps(holder);
    } else if (FindCategory(code)) {
      panel = AnalyseSystemCategory(holder);
    }
  } catch (const AnalysisStopped&) {
    panel = kPanelStopped;
  } catch (const std::exception& e) {
    holder.m_diagnostics.Report({CategoryNameOf(code), std::string(), std::string(), e.what()});
    panel = kPanelNothingFound;
  } catch (...) {
    panel = kPanelNothingFound;
  }
  if (holder.m_stop.stop_requested()) panel = kPanelStopped;
  if (panel == kPanelStopped) {
    // What a stopped run read is incomplete; its private copies go now, before the result.
    holder.m_data.reset();
    holder.m_shared.clear();
  }
  if (m_index) m_index->Close();
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    m_running = false;
  }
  // The result goes last: the front-end may read the holder as soon as it arrives.
  PostResult(panel);
}

int CAnalysisDriver::AnalyseSystemCategory(CCategoryHolder& holder) {
  const CategoryEntry* entry = FindCategory(holder.m_code);
  if (!entry || !entry->load) return kPanelNothingFound;
  if (!entry->load(holder)) return kPanelNothingFound;
  if (!holder.m_data) return kPanelNothingFound;
  if (holder.m_data->AccountCount() >= 2) return kPanelAccountChoice;
  return holder.m_data->Results().empty() ? kPanelNothingFound : kPanelResults;
}

int CAnalysisDriver::AnalyseMessagingApps(CCategoryHolder& holder) {
  const CategoryEntry* entry = FindCategory(holder.m_code);
  int panel = kPanelNothingFound;
  try {
    if (entry && entry->load && entry->load(holder) && holder.m_data) {
      const int accounts = holder.m_data->AccountCount();
      if (accounts >= 2) {
        panel = kPanelAccountChoice;
      } else if (accounts == 1) {
        panel = kPanelResults;
      }
    }
  } catch (const AnalysisStopped&) {
    throw;
  } catch (...) {
    panel = kPanelNothingFound;
  }
  return panel;
}

void CAnalysisDriver::PostResult(int panel) {
  if (m_events) m_events->Result(panel);
}

}  // namespace tarsen
