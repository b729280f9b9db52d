// The desktop program's start-up pieces that are not windows: the window title from the product
// name, the run log, the configuration-failure message, and the start-up worker with the update
// notice it leaves for the main window.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace tarsen::ui {

// The product name without its markup: everything up to and including the first ">" after
// "<font=" is dropped, then the same for "<width=".
QString StripTitleMarkup(QString title);

// The caption and text shown when the configuration cannot be read, in Chinese when the user's
// system language is Chinese (the language table itself is what failed to load).
struct StartupFailureText {
  QString caption;
  QString text;
};
StartupFailureText ConfigFailureText(bool chinese);

// Appends "<local time> <code>" to RunInfo.txt in the state folder: code 0 at each start, 1 at a
// fatal exit. Returns false when the file cannot be written.
bool AppendRunInfo(int code);

// An update offered or required by the soft settings, kept for the main window to show once.
struct UpdateNotice {
  enum State : int { kNone = 0, kOffered = 2, kRequired = 3 };
  int state = kNone;
  std::string message;
  std::string address;
};

// "<build>*<message>*<address>": true when the build is above `currentBuild` and both message and
// address are present.
bool ParseUpdateEntry(std::string_view value, int64_t currentBuild, std::string& message,
                      std::string& address);
// The notice the soft settings "MustUpdate" (required) and "NeedUpdate" (offered) ask for.
UpdateNotice CheckUpdateNotice(int64_t currentBuild);
// This program's build number, from its version (major * 10000 + minor * 100 + patch).
int64_t ProgramBuildNumber();
// Hands the notice over to the main window; TakeUpdateNotice returns it once, then kNone.
void StoreUpdateNotice(UpdateNotice notice);
UpdateNotice TakeUpdateNotice();

// Runs the start-up checks off the UI thread: the update notice from the soft settings. Event
// reports are sent only where a report server is configured, and none is by default. The
// destructor waits for the thread, so nothing outlives the program's shutdown.
class CStartupWorker {
 public:
  void Start();
  void Wait();
  ~CStartupWorker() { Wait(); }

 private:
  std::thread m_thread;
};

}  // namespace tarsen::ui
