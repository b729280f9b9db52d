// tarsen-gui: the desktop program. One copy runs per user; the configuration and the language table
// are loaded before any window, the main window runs until the user confirms quitting, and at the
// end every worker has stopped and no private temporary folder is left behind.
#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/Config.h"
#include "app/ui/MainFrame.h"
#include "app/ui/MessageDialog.h"
#include "app/ui/SingleInstance.h"
#include "app/ui/SkinLayout.h"
#include "app/ui/Startup.h"
#include "core/TempFolders.h"

namespace {

constexpr char kUsage[] =
    "Usage: tarsen-gui [--root DIR]...\n"
    "\n"
    "The Tarsen Kit desktop program. It lists the device backups of the configured backup folder,\n"
    "Tarsen Kit's own backup folder and $XDG_DATA_HOME/MobileSync/Backup.\n"
    "  --root DIR  also list DIR (a folder of backups, or one backup); repeatable\n";

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tarsen-gui"));
  QApplication::setApplicationVersion(QStringLiteral(TARSEN_VERSION));

  std::vector<std::filesystem::path> roots;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--root") && i + 1 < args.size()) {
      roots.emplace_back(args[++i].toStdString());
    } else if (args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "tarsen-gui: unknown argument '%s'\n%s", qPrintable(args[i]), kUsage);
      return 2;
    }
  }

  using namespace tarsen;
  using namespace tarsen::ui;
  std::string error;
  CSingleInstance instance;
  if (!instance.Listen()) {
    // The notice is worded in the user's language when the table can be read, else as shipped.
    const bool texts = InitSoftCfg(error);
    if (texts) ApplySkinStyle(LanguageCode(std::max(0, LanguageIndex(GetBaseCfg("Language")))));
    ShowPrompt(nullptr, QString(),
               QString::fromStdString(GetLangTextOr("AlreadyRunning", "程序已运行")));
    instance.SendToRunning(args.join(QLatin1Char(' ')));
    return 1;
  }

  if (!InitSoftCfg(error)) {
    const StartupFailureText failure =
        ConfigFailureText(QLocale::system().language() == QLocale::Chinese);
    QMessageBox::warning(nullptr, failure.caption, failure.text);
    AppendRunInfo(1);
    std::fprintf(stderr, "tarsen-gui: Get config failed! ID: %s\n", error.c_str());
    return 0;
  }
  AppendRunInfo(0);
  CStartupWorker startup;
  startup.Start();
  ApplySkinStyle(LanguageCode(std::max(0, LanguageIndex(GetBaseCfg("Language")))));

  {
    CMainFrame frame(roots);
    QObject::connect(&instance, &CSingleInstance::received, &frame, &CMainFrame::BringToFront);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect box = frame.frameGeometry();
      box.moveCenter(screen->availableGeometry().center());
      frame.move(box.topLeft());
    }
    frame.show();
    app.exec();
  }
  startup.Wait();
  RemoveRegisteredTempFolders();
  return 0;
}
