// Runs the data sources of one category over one backup on a worker thread and keeps what they
// loaded for the views and the exports. StartAnalysis returns at once; front-ends hear of the run
// only through the event sink: progress while it runs, then exactly one result (the panel to
// show). They read the holder only after that result. RequestStop ends a run early.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/CategorySource.h"
#include "core/Events.h"
#include "core/LangLookup.h"
#include "pipeline/BackupIndex.h"

namespace tarsen {

class CAnalysisDriver {
 public:
  // Messaging-app results younger than this are shown again without reading the backup.
  static constexpr int64_t kAccountReuseSeconds = 3600;

  using Clock = std::function<int64_t()>;  // Unix seconds

  // `events` may be null. `indexFactory` makes the manifest index of a backup (the real one by
  // default); `clock` tells the time for the reuse rule.
  explicit CAnalysisDriver(IEventSink* events, BackupIndexFactory indexFactory = MakeManifestIndex,
                           Clock clock = {});
  // Waits for a running worker.
  ~CAnalysisDriver();
  CAnalysisDriver(const CAnalysisDriver&) = delete;
  CAnalysisDriver& operator=(const CAnalysisDriver&) = delete;

  // Analyses category `code` of the backup at `folder`. Returns 1 when a worker was started or
  // earlier messaging-app results are shown again, 0 when the backup cannot be opened (the sink
  // then got UserMessage("NoBackupFound") and LastErrorKey() says so). Waits for a previous run
  // first; the previous run's holder is destroyed here, so the views must have dropped its records.
  int StartAnalysis(const std::string& folder, int code);
  // Replaces the manifest index by one opened on `folder`; 1 or 0 (NoBackupFound).
  int OpenBackupIndex(const std::string& folder);

  // Blocks until the running worker (if any) has ended.
  void Wait();
  bool Busy() const;
  // Asks the running worker to stop; it ends within about a second (SQLite is interrupted, the
  // carver stops after its current page), drops what it read and reports kPanelStopped. Safe from
  // any thread, a signal-watching one included.
  void RequestStop();

  // The language the sources name things in for the next runs.
  void SetLang(LangLookup lang) { m_lang = std::move(lang); }
  // The password locked notes are opened with in the next runs; empty leaves them locked.
  void SetNotesPassword(std::string password) { m_notesPassword = std::move(password); }

  // The finished run; null before the first run. Read only after the result event.
  CCategoryHolder* Holder() { return m_holder.get(); }
  // The messaging-app accounts of the current backup; null before they were first needed.
  CAccountList* Accounts() { return m_accounts.get(); }
  const std::string& BackupFolder() const { return m_backupFolder; }
  int CategoryCode() const { return m_code; }
  // The language key of the last failure of StartAnalysis ("NoBackupFound"), else empty.
  const std::string& LastErrorKey() const { return m_lastErrorKey; }

  // Called when another backup is chosen, before its analysis starts (the voice conversion queue
  // of the previous backup is emptied there).
  void SetBackupChangedHook(std::function<void()> hook) { m_backupChanged = std::move(hook); }

 private:
  void StartWorker(int code);
  void RunWorker();
  // Both return the panel to show.
  int AnalyseSystemCategory(CCategoryHolder& holder);
  int AnalyseMessagingApps(CCategoryHolder& holder);
  std::unique_ptr<CCategoryHolder> NewHolder(int code, bool reuse);
  void PostResult(int panel);

  IEventSink* m_events;
  BackupIndexFactory m_indexFactory;
  Clock m_clock;
  std::unique_ptr<IBackupIndex> m_index;
  std::unique_ptr<CAccountList> m_accounts;
  std::unique_ptr<CCategoryHolder> m_holder;
  std::string m_backupFolder;
  int m_code = -1;
  std::string m_lastErrorKey;
  std::function<void()> m_backupChanged;
  LangLookup m_lang;
  std::string m_notesPassword;
  std::stop_source m_stop;
  std::thread m_worker;
  mutable std::mutex m_stateLock;
  bool m_running = false;
};

}  // namespace tarsen
