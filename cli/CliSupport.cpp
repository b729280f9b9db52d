// Helpers of the command-line front-end. Errors are one line on stderr; the caller returns 2 for
// bad usage and 1 for a failure.
#include "cli/CliSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/shell/Config.h"
#include "cli/Interrupt.h"
#include "core/TempFolders.h"
#include "core/TextConv.h"
#include "pipeline/AnalysisDriver.h"
#include "pipeline/BackupIndex.h"
#include "pipeline/ExportDriver.h"
#include "pipeline/Lang.h"
#include "sources/common/AppAccounts.h"

namespace tarsen::cli {

bool ChooseRunAccount(CCategoryRun& run, const std::string& account, std::string& error) {
  CCategoryHolder* holder = run.Holder();
  auto* choice = holder ? dynamic_cast<IAccountChoice*>(holder->m_data.get()) : nullptr;
  const bool needed = run.Panel() == kPanelAccountChoice;
  // Categories without accounts ignore the option, so that an export of everything can name one.
  if (!needed && (account.empty() || !choice)) return true;
  if (!choice) {
    error = "the backup holds several accounts of this app; this category cannot choose one yet";
    return false;
  }
  if (!account.empty() && choice->ChooseAccount(account)) return true;
  error = account.empty() ? "the backup holds several accounts of this app; choose one with "
                            "--account KEY|NAME|N:"
                          : "no account '" + account + "' in this backup; its accounts are:";
  int n = 0;
  for (const std::string& label : choice->AccountLabels()) {
    error += "\n  " + std::to_string(++n) + ". " + TerminalText(label);
  }
  return false;
}

namespace fs = std::filesystem;

int Fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "tarsen %s: %s\n", command, message.c_str());
  return kExitFailure;
}

int UsageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "tarsen %s: %s (see tarsen %s --help)\n", command, message.c_str(), command);
  return kExitUsage;
}

CTerminalProgress::CTerminalProgress(std::string label)
    : m_label(std::move(label)), m_enabled(isatty(STDERR_FILENO) == 1) {}

CTerminalProgress::~CTerminalProgress() { Finish(); }

void CTerminalProgress::Progress(int percent) {
  std::lock_guard lock(m_lock);
  Draw(percent);
}

void CTerminalProgress::SetProgress(int percent) {
  std::lock_guard lock(m_lock);
  m_value = percent;
  Draw(percent);
}

void CTerminalProgress::AddProgress(double delta) {
  std::lock_guard lock(m_lock);
  m_value += delta;
  Draw(static_cast<int>(m_value));
}

bool CTerminalProgress::StopRequested() const { return Interrupted(); }

void CTerminalProgress::Draw(int percent) {
  if (!m_enabled || m_finished) return;
  // Exports add a share per written line and then set fixed values while saving, which can step
  // back; a bar that moves backwards only confuses, so it holds its furthest point.
  percent = std::clamp(percent, 0, 100);
  if (percent <= m_last) return;
  m_last = percent;
  constexpr int kWidth = 30;
  int filled = percent * kWidth / 100;
  std::fprintf(stderr, "\r%s [%s%s] %3d%%", m_label.c_str(), std::string(filled, '#').c_str(),
               std::string(kWidth - filled, ' ').c_str(), percent);
  std::fflush(stderr);
}

void CTerminalProgress::Finish() {
  std::lock_guard lock(m_lock);
  if (m_enabled && m_last >= 0 && !m_finished) std::fputc('\n', stderr);
  m_finished = true;
}

std::string JsonText(const std::string& text) { return SanitizeUtf8(text); }

std::string TerminalText(const std::string& text) {
  std::string out = SanitizeUtf8(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return out;
}

bool LoadProgramTexts(const std::string& language, std::string& error) {
  const bool loaded = InitSoftCfg(error);
  if (loaded && !language.empty()) {
    std::string code = language;
    std::transform(code.begin(), code.end(), code.begin(), ::toupper);
    SetLanguage(code);
  } else if (loaded && !UserLanguageStored()) {
    // Nobody has chosen a language yet: follow the locale.
    SetLanguage(LanguageOfLocale());
  }
  return loaded;
}

bool ValidLanguage(const std::string& language) {
  return language == "cn" || language == "en" || language == "CN" || language == "EN";
}

bool ApplyTimeZone(const std::string& zone) {
  // glibc takes an unknown name for UTC without a word, so the name is checked against the zone
  // database first; ".." would reach files outside it.
  const bool plain = zone == "UTC" || zone == "GMT";
  if (!plain) {
    if (zone.empty() || zone.front() == '/' || zone.find("..") != std::string::npos) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path("/usr/share/zoneinfo") / zone,
                                          ec)) {
      return false;
    }
  }
  setenv("TZ", zone.c_str(), 1);
  tzset();
  return true;
}

bool ResolveCategories(const std::vector<std::string>& texts, const char* command,
                       std::vector<int>& codes) {
  for (const std::string& text : texts) {
    const CategoryEntry* entry = FindCategoryByName(text);
    const int code = entry ? entry->code : -1;
    if (code < 0) {
      std::string names;
      for (const CategoryEntry& known : AllCategories())
        names += std::string(names.empty() ? "" : ", ") + known.name;
      std::fprintf(stderr, "tarsen %s: unknown category '%s' (one of %s, or a code 0-17)\n",
                   command, text.c_str(), names.c_str());
      return false;
    }
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  return true;
}

std::vector<int> AllCategoriesInOrder() {
  std::vector<int> codes;
  for (const CategoryEntry& entry : CategoriesInDisplayOrder()) codes.push_back(entry.code);
  return codes;
}

bool CheckBackupFolder(const std::string& folder, std::string& error) {
  std::error_code ec;
  if (folder.empty() || !fs::exists(folder, ec)) {
    error = "no backup at '" + folder + "'";
    return false;
  }
  if (!fs::is_directory(folder, ec)) {
    error = "'" + folder + "' is not a backup folder";
    return false;
  }
  if (::access(folder.c_str(), R_OK | X_OK) != 0) {
    error = "cannot read the backup '" + folder + "': " + std::generic_category().message(errno);
    return false;
  }
  return true;
}

bool PrepareOutputFolder(const fs::path& out, const std::vector<std::string>& backups,
                         std::string& error) {
  if (out.empty()) {
    error = "the export folder is empty";
    return false;
  }
  for (const std::string& backup : backups) {
    if (PathLiesInside(out, backup)) {
      error = "will not write into the backup folder '" + backup +
              "' (a backup is kept unchanged); choose another --out";
      return false;
    }
  }
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec || !fs::is_directory(out)) {
    error = "cannot create the export folder '" + out.string() +
            "': " + (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  if (::access(out.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write to the export folder '" + out.string() +
            "': " + std::generic_category().message(errno);
    return false;
  }
  return true;
}

// Forwards the analysis worker's progress to the terminal bar and keeps the result panel.
class CCategoryRun::CSink : public IEventSink {
 public:
  explicit CSink(const std::string& label) : m_bar(label) {}
  void Progress(int percent) override { m_bar.Progress(percent); }
  void Result(int panel) override { m_panel = panel; }
  void Finish() { m_bar.Finish(); }
  int Panel() const { return m_panel; }

 private:
  CTerminalProgress m_bar;
  std::atomic<int> m_panel{kPanelNothingFound};
};

namespace {

// Waits for the worker. After Ctrl-C the worker stops within a page or a row, but freeing what a
// million-message run read can take seconds more; the user asked to stop, so once the grace time
// has passed the private copies are removed and the process ends without freeing.
void WaitOrLeave(CAnalysisDriver& driver) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kGrace = std::chrono::milliseconds(300);
  Clock::time_point asked{};
  while (driver.Busy()) {
    if (Interrupted()) {
      if (asked == Clock::time_point{}) asked = Clock::now();
      if (Clock::now() - asked > kGrace) ExitInterrupted();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string NotABackupMessage(const std::string& folder, bool plainFolder) {
  std::error_code ec;
  const bool manifest =
      std::filesystem::exists(std::filesystem::path(folder) / "Manifest.db", ec) ||
      std::filesystem::exists(std::filesystem::path(folder) / "Manifest.mbdb", ec);
  if (!manifest && !plainFolder) {
    return "'" + folder +
           "' is not a device backup: it holds no Manifest.db or Manifest.mbdb (give --folder to "
           "read a folder of extracted files)";
  }
  const std::string why = BackupOpenProblem(folder, plainFolder);
  return "'" + folder + "' is not a readable backup" + (why.empty() ? std::string() : ": " + why);
}

CCategoryRun::CCategoryRun() = default;

CCategoryRun::~CCategoryRun() {
  // The driver waits for its worker, which reports into the sink: the driver goes first.
  m_driver.reset();
  m_sink.reset();
}

bool CCategoryRun::Run(const std::string& folder, int code) {
  m_driver.reset();
  m_sink = std::make_unique<CSink>(std::string("analysing ") + CategoryNameOf(code));
  m_driver = std::make_unique<CAnalysisDriver>(m_sink.get(),
                                               m_plainFolder ? MakeFolderIndex : MakeManifestIndex);
  m_driver->SetLang(ProgramLangLookup());
  m_driver->SetNotesPassword(m_notesPassword);
  if (Interrupted()) {
    m_panel = kPanelStopped;
    return true;
  }
  CAnalysisDriver* driver = m_driver.get();
  SetInterruptAction([driver] { driver->RequestStop(); });
  const bool started = m_driver->StartAnalysis(folder, code);
  // A Ctrl-C that came in while the worker was being started must still reach it.
  if (started && Interrupted()) m_driver->RequestStop();
  WaitOrLeave(*m_driver);
  m_driver->Wait();
  SetInterruptAction({});
  if (!started) return false;
  m_sink->Finish();
  m_panel = m_sink->Panel();
  return true;
}

CCategoryHolder* CCategoryRun::Holder() { return m_driver ? m_driver->Holder() : nullptr; }

const ItemList& CCategoryRun::Results() {
  static const ItemList kNone;
  CCategoryHolder* holder = Holder();
  return holder && holder->m_data ? holder->m_data->Results() : kNone;
}

std::vector<std::string> RunWarnings(const CCategoryHolder* holder) {
  std::vector<std::string> lines;
  if (!holder) return lines;
  for (const LoadWarning& warning : holder->m_diagnostics.Warnings()) {
    lines.push_back("damaged: " + FormatLoadWarning(warning));
  }
  return lines;
}

bool ReadNotesPasswordFile(const std::string& path, std::string& password, std::string& error) {
  password.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the notes password file '" + path + "'";
    return false;
  }
  std::getline(in, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    error = "the notes password file '" + path + "' holds no password on its first line";
    return false;
  }
  return true;
}

}  // namespace tarsen::cli
