// `tarsen diag`: what Tarsen Kit keeps about its runs and what it would send or fetch. The report
// and update servers are opt-in (Base.dat), so by default this shows that nothing leaves the
// machine; --show-report shows the start report as a configured server would receive it, and
// --check-update asks the configured update servers. Everything it needs is in this file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "core/Paths.h"
#include "diag/EventReport.h"
#include "diag/MachineInfo.h"
#include "diag/ProgramVersion.h"
#include "update/UpdateCheck.h"

namespace tarsen::cli {
namespace {

const char kName[] = "diag";

const char kUsage[] =
    "Usage: tarsen diag [--show-report] [--check-update]\n"
    "\n"
    "Shows the program's folders, the machine identifier and operating-system version the\n"
    "event reports carry, the configured report and update servers, and the last starts in\n"
    "the run log. No server is built in: event reports go out only when Base.dat (in the\n"
    "config folder) names one with \"ReportServer=host[:port]\" in section [Setting], and the\n"
    "update check fetches only from \"WebParam=URL\" and \"UpdateServer=URL\" there or in the\n"
    "soft settings.\n"
    "  --show-report   print the start report packet a report server would receive (the run\n"
    "                  counter is not advanced)\n"
    "  --check-update  fetch the soft settings and the update descriptor from the configured\n"
    "                  servers and say whether a newer version exists\n";

std::string LastLines(const std::filesystem::path& path, size_t count) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string text;
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    text += "  " + lines[i] + "\n";
  }
  return text.empty() ? "  (none yet)\n" : text;
}

void PrintPacket(const ReportPacket& packet) {
  for (size_t row = 0; row < packet.size(); row += 16) {
    bool zero = true;
    for (size_t i = row; i < row + 16 && i < packet.size(); ++i) zero = zero && packet[i] == 0;
    if (zero && row > 96) continue;  // the zero padding says nothing
    std::printf("  %04zx ", row);
    for (size_t i = row; i < row + 16; ++i) std::printf(" %02x", packet[i]);
    std::printf("  ");
    for (size_t i = row; i < row + 16; ++i) {
      std::putchar(packet[i] >= 0x20 && packet[i] < 0x7f ? packet[i] : '.');
    }
    std::putchar('\n');
  }
}

int RunDiag(bool showReport, bool checkUpdate) {
  std::string error;
  if (!LoadProgramTexts("", error)) return Fail(kName, error);
  std::string serverError;
  const bool serverOk = ConfigureReportsFromSettings(serverError);
  const std::optional<ReportServer> server = ConfiguredReportServer();

  std::printf("Tarsen Kit %s (file version %s)\n", ProgramVersion().c_str(),
              ProgramFileVersion().c_str());
  std::printf("data folder:    %s\n", DataFolder().c_str());
  std::printf("config folder:  %s\n", ConfigFolder().c_str());
  std::printf("state folder:   %s\n", StateFolder().c_str());
  std::printf("machine id:     %s\n", MachineIdentifier().c_str());
  std::printf("system:         %s\n", OsVersionString().c_str());
  if (server) {
    std::printf("report server:  %s port %u\n", server->host.c_str(), server->port);
  } else {
    std::printf("report server:  none configured: no event report is sent\n");
  }
  const std::string softAddress = SoftSettingsAddress();
  const std::string descriptor = DescriptorAddress();
  std::printf("soft settings:  %s\n", softAddress.empty()
                                          ? "none configured: nothing is fetched at start"
                                          : softAddress.c_str());
  std::printf("update server:  %s\n",
              descriptor.empty() ? "none configured: no update check" : descriptor.c_str());
  std::printf("run log (%s):\n%s", (StateFolder() / "RunInfo.txt").c_str(),
              LastLines(StateFolder() / "RunInfo.txt", 5).c_str());

  if (showReport) {
    const std::string text = BuildStartReportText(false);
    const ReportPacket packet =
        BuildReportPacket(kReportStart, MachineIdentifier(), ReportMessage(text));
    std::printf("\nstart report (type 0, %zu bytes)%s:\n  %s\n", packet.size(),
                server ? "" : ", not sent: no report server", ReportMessage(text).c_str());
    PrintPacket(packet);
  }
  if (checkUpdate) {
    std::printf("\n");
    if (softAddress.empty()) {
      std::printf("soft settings: not fetched, no address configured\n");
    } else if (CheckUpdateNotice()) {
      const UpdateNotice notice = TakeUpdateNotice();
      if (notice.state == UpdateNotice::kNone) {
        std::printf("soft settings: fetched, no update announced\n");
      } else {
        std::printf("soft settings: update %s: %s (%s)\n",
                    notice.state == UpdateNotice::kRequired ? "required" : "offered",
                    TerminalText(notice.message).c_str(), TerminalText(notice.address).c_str());
      }
    } else {
      std::printf("soft settings: nothing could be fetched from %s\n", softAddress.c_str());
    }
    if (!descriptor.empty()) {
      const UpdateOffer offer = CheckUpdateDescriptor();
      if (offer.found) {
        std::printf("update descriptor: build %u is available: %s\n%s", offer.newestBuild,
                    TerminalText(offer.fullPackageAddress).c_str(),
                    TerminalText(offer.message).c_str());
      } else {
        std::printf("update descriptor: %s\n", offer.error.c_str());
      }
    }
  }
  if (!serverOk) return Fail(kName, serverError);
  return kExitOk;
}

std::function<int()> Declare(CLI::App& app) {
  auto showReport = std::make_shared<bool>(false);
  auto checkUpdate = std::make_shared<bool>(false);
  app.add_flag("--show-report", *showReport);
  app.add_flag("--check-update", *checkUpdate);
  return [showReport, checkUpdate] { return RunDiag(*showReport, *checkUpdate); };
}

const CommandRegistrar kRegistrar({kName, "show run diagnostics and what would be sent or fetched",
                                   kUsage, Declare, 90});

}  // namespace
}  // namespace tarsen::cli
