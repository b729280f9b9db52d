// The update check. At start the soft-settings text named by "WebParam" is fetched and merged into
// the soft settings; its "MustUpdate" or "NeedUpdate" entry, naming a build above this one, leaves
// an update notice for the main window to show once. On demand, the update descriptor of the
// update server is fetched and read. No address is built in: nothing is fetched unless the soft
// settings or Base.dat ("WebParam", "UpdateServer" in section "Setting") name one.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/HttpFetch.h"

namespace tarsen {

struct UpdateNotice {
  enum State : int { kNone = 0, kOffered = 2, kRequired = 3 };
  int state = kNone;
  std::string message;
  std::string address;
};

struct UpdateTimings {
  HttpTimings http;
  // An empty answer is fetched again, at most `fetches` times in all, `emptyPause` after each.
  int fetches = 5;
  std::chrono::milliseconds emptyPause{1000};
};

// "<build>*<message>*<address>": true when the leading decimal build is above `currentBuild` and
// message and address are both non-empty.
bool ParseUpdateEntry(std::string_view value, uint32_t currentBuild, std::string& message,
                      std::string& address);

// The soft-settings address: Base.dat "WebParam", else the soft setting "WebParam".
std::string SoftSettingsAddress();
// The start-up check (start-up worker). Returns false when nothing was fetched (no address, or
// every answer failed or was empty); the notice and the links are set from what the soft settings
// hold afterwards either way.
bool CheckUpdateNotice(const UpdateTimings& timings = {});
// Sets the notice from the soft settings now held: a required update wins over an offered one, and
// a notice never goes down from required to offered.
void EvaluateUpdateNotice(uint32_t currentBuild);

// The notice, handed over once: TakeUpdateNotice returns it and leaves kNone. Safe from any thread.
UpdateNotice TakeUpdateNotice();
void ResetUpdateNotice();

// "Link1" ... "Link5" of the soft settings as (title, address); a link without "*" is all title.
std::vector<std::pair<std::string, std::string>> UpdateLinks();

// What the main window needs to show a notice: a prompt and the system's way to open an address.
class IUpdatePrompter {
 public:
  virtual ~IUpdatePrompter() = default;
  // Shows `text` under `caption` with "Yes" and "No" (twoButtons) or "Yes" alone; true for "Yes".
  virtual bool Ask(const std::string& caption, const std::string& text, bool twoButtons) = 0;
  virtual void OpenAddress(const std::string& address) = 0;
  // Ends the program (a required update).
  virtual void Quit() = 0;
};
// Shows the notice once: an offered update asks and opens the address on "Yes"; a required one
// tells, opens the address and quits. Nothing for kNone.
void ShowUpdateNotice(const UpdateNotice& notice, IUpdatePrompter& prompter);

// The outcome of the on-demand check.
struct UpdateOffer {
  bool found = false;  // a build above this one with a full-package address
  std::string error;   // why nothing was found, for the log; empty when found
  uint32_t newestBuild = 0;
  std::string message;  // the news lines
  std::string fullPackageAddress;
  std::string prompt;  // FoundNewVersion UpdateInfo, the news and WantToUpgrade
  // The updater beside the program ("tarsen-update") and its argument, HexEncodeBytes of the
  // address. Empty when no updater is installed: the front-end then opens the address instead.
  std::filesystem::path updater;
  std::string updaterArgument;
};
// The descriptor address: Base.dat "UpdateServer" + "/update.asp?v=<file version>", spaces
// removed. Empty when no update server is configured.
std::string DescriptorAddress();
// Fetches and reads the descriptor of `address` (DescriptorAddress() when empty) on the calling
// thread; run it on a worker while the update window shows.
UpdateOffer CheckUpdateDescriptor(const UpdateTimings& timings = {}, std::string address = {});

// The labels of the update window: its title, heading, the message while checking and once
// nothing was found, the close button and "Current version: 0.1.0.100".
struct UpdateWindowTexts {
  std::string title, heading, checking, notFound, close, version;
};
UpdateWindowTexts GetUpdateWindowTexts();

}  // namespace tarsen
