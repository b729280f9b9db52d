// Not a test: walks the main window through its pages and a few dialogs on a real display and
// saves a screenshot of each, for scripts/gui-screenshots.sh. Screenshots are taken from the X
// server (window-manager frame included), so they show what a user sees.
//   tarsen-gui-tour OUT_DIR DEMO_BACKUP LANGUAGE(CN|EN)
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "app/shell/Config.h"
#include "app/ui/Dialogs.h"
#include "app/ui/HistoryRecUI.h"
#include "app/ui/MainFrame.h"
#include "app/ui/MenuEx.h"
#include "app/ui/MessageDialog.h"
#include "app/ui/ProgressWnd.h"
#include "backup/BackupDiscovery.h"
#include "core/Paths.h"
#include "pipeline/CategoryTable.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/NoteStoreFixture.h"
#include "tools/fixtures/SafariFixture.h"
#include "tools/fixtures/WhatsAppFixture.h"

namespace fs = std::filesystem;
using namespace tarsen;
using namespace tarsen::ui;

namespace {

QString g_out;
QString g_lang;

// Calls run until stopped, so the progress page can be caught mid-run.
int SlowLoad(CCategoryHolder& holder) {
  for (int i = 0; i < 600 && !holder.m_stop.stop_requested(); ++i) {
    if (holder.m_events) holder.m_events->Progress(std::min(37, i));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 1;
}

void Settle(int ms = 400) {
  QTest::qWait(ms);
  QApplication::processEvents();
}

// Saves the screen area of `window` (with its frame and a small margin).
void Shot(QWidget* window, const char* name) {
  Settle();
  QRect area = window->frameGeometry().adjusted(-8, -8, 8, 8);
  QScreen* screen = window->screen();
  area = area.intersected(screen->geometry());
  const QPixmap pixmap = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const QString path = QDir(g_out).filePath(QStringLiteral("%1-%2.png").arg(g_lang, name));
  if (!pixmap.save(path)) std::fprintf(stderr, "tour: cannot save %s\n", qPrintable(path));
  std::printf("%s\n", qPrintable(path));
}

void Click(CMainFrame& frame, const char* name) {
  frame.Skin().Root()->findChild<QAbstractButton*>(QLatin1String(name))->click();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: tarsen-gui-tour OUT_DIR DEMO_BACKUP CN|EN\n");
    return 2;
  }
  g_out = QString::fromLocal8Bit(argv[1]);
  g_lang = QString::fromLatin1(argv[3]);
  QDir().mkpath(g_out);
  std::string error;
  if (!InitSoftCfg(error)) {
    std::fprintf(stderr, "tour: %s\n", error.c_str());
    return 1;
  }
  SwitchLanguage(g_lang == QLatin1String("EN") ? 1 : 0);
  ApplySkinStyle(g_lang == QLatin1String("EN") ? "EN" : "CN");
  const CategoryEntry calls = *FindCategory(3);
  CategoryEntry slow = calls;
  slow.load = &SlowLoad;
  RegisterCategory(slow);

  const fs::path demo = argv[2];
  const fs::path empty = fs::path(g_out.toStdString()) / "tour-empty-backup";
  fs::remove_all(empty);
  fixtures::BackupDevice device;
  device.deviceName = "Empty iPhone";
  fixtures::BuildManifestDbBackup(empty, {}, device);
  // The demo backup lacks some categories so far; a second one brings them from the fixtures.
  const fs::path more = fs::path(g_out.toStdString()) / "tour-more-backup";
  const fs::path parts = fs::path(g_out.toStdString()) / "tour-more-parts";
  fs::remove_all(more);
  fs::remove_all(parts);
  fs::create_directories(parts);
  const fixtures::SafariFixture safari = fixtures::BuildSafariHistoryDb(parts);
  fixtures::BuildSafariBookmarksDb(parts);
  const fixtures::WhatsAppFixture whatsapp = fixtures::BuildWhatsAppDb(parts);
  fs::create_directories(parts / "notes");
  const fixtures::NoteStoreFixture notes =
      fixtures::BuildNoteStoreDb(parts / "notes", fixtures::NoteStoreSchema::kIos11);
  auto file = [](const char* domain, const char* path, const fs::path& source) {
    fixtures::BackupFile entry;
    entry.domain = domain;
    entry.relativePath = path;
    entry.source = source;
    return entry;
  };
  fixtures::BackupDevice moreDevice;
  moreDevice.deviceName = "Tour iPhone";
  fixtures::BuildManifestDbBackup(
      more,
      {file("AppDomain-com.apple.mobilesafari", "Library/Safari/History.db", safari.db),
       file("HomeDomain", "Library/Safari/Bookmarks.db", parts / "Bookmarks.db"),
       file("AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite", whatsapp.db),
       file("AppDomainGroup-group.com.apple.notes", "NoteStore.sqlite", notes.path)},
      moreDevice);

  CMainFrame frame({demo, empty, more});
  frame.resize(1000, 680);
  frame.move(140, 60);
  frame.show();
  Settle(1500);  // sizes are counted in the background
  Shot(&frame, "1-sources");

  frame.Skin()
      .Root()
      ->findChild<QAbstractButton*>(QStringLiteral("opt_recovery_from_device"))
      ->click();
  Shot(&frame, "2-device");
  frame.Skin()
      .Root()
      ->findChild<QAbstractButton*>(QStringLiteral("opt_recovery_from_itunes"))
      ->click();

  auto* list = frame.Skin().Root()->findChild<QTreeWidget*>(QStringLiteral("itunes_list"));
  auto pick = [list](const std::string& deviceName) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0) == QString::fromStdString(deviceName))
        list->setCurrentItem(list->topLevelItem(i));
  };
  std::string demoName = "Demo iPhone";
  {
    BackupEntry entry;
    if (ReadBackupInfo(demo, DataFolder() / "devconf.xml", entry) && !entry.deviceName.empty())
      demoName = entry.deviceName;
  }
  pick(demoName);
  Click(frame, "btn_recovery_now");
  Shot(&frame, "3-categories");

  CMessageDialog::SetPromptHook([](const PromptInfo&) { return kPromptPositive; });
  Click(frame, "btn_type3");
  Settle(2500);
  Shot(&frame, "4-progress");
  Click(frame, "btn_prev");
  while (frame.Running()) Settle(100);
  CMessageDialog::SetPromptHook({});

  RegisterCategory(calls);

  Click(frame, "btn_type5");
  while (frame.Running()) Settle(100);
  Shot(&frame, "5-results");

  // Every category this build reads, as its results view shows it.
  for (const CategoryEntry& entry : CategoriesInDisplayOrder()) {
    if (!CategoryAvailable(entry.code)) continue;
    Click(frame, "btn_return");
    Click(frame, qPrintable(QStringLiteral("btn_type%1").arg(entry.code)));
    while (frame.Running()) Settle(100);
    Shot(&frame, qPrintable(QStringLiteral("cat-%1-%2")
                                .arg(entry.code, 2, 10, QLatin1Char('0'))
                                .arg(QLatin1String(entry.name))));
  }
  // The messages again, with only the deleted ones and the second page of the chat.
  Click(frame, "btn_return");
  Click(frame, "btn_type5");
  while (frame.Running()) Settle(100);
  frame.History()->SetFilter(static_cast<int>(ShowType::kDeletedOnly), -1, -1);
  Shot(&frame, "cat-05-sms-deleted-only");
  // Contacts by the letter Z.
  Click(frame, "btn_return");
  Click(frame, "btn_type4");
  while (frame.Running()) Settle(100);
  Click(frame, "btn_PY25");
  Shot(&frame, "cat-04-contacts-letter-z");

  // The categories the demo lacks, from the second backup.
  Click(frame, "btn_return");
  Click(frame, "btn_back");
  pick("Tour iPhone");
  Click(frame, "btn_recovery_now");
  for (int code : {7, 8, 10}) {
    const CategoryEntry* entry = FindCategory(code);
    Click(frame, qPrintable(QStringLiteral("btn_type%1").arg(code)));
    while (frame.Running()) Settle(100);
    Shot(&frame, qPrintable(QStringLiteral("cat-%1-%2")
                                .arg(code, 2, 10, QLatin1Char('0'))
                                .arg(QLatin1String(entry->name))));
    Click(frame, "btn_return");
  }
  Click(frame, "btn_back");

  Click(frame, "btn_return");
  Click(frame, "btn_back");
  pick("Empty iPhone");
  Click(frame, "btn_recovery_now");
  Click(frame, "btn_type4");
  while (frame.Running()) Settle(100);
  Shot(&frame, "6-empty");
  Click(frame, "btn_return_empty");

  // Menus and dialogs, shown without waiting for an answer.
  frame.Skin().Root()->findChild<QAbstractButton*>(QStringLiteral("btn_menu"))->click();
  Settle();
  Shot(&frame, "7-menu");
  frame.SystemMenu()->hide();

  CMessageDialog quit(&frame, PromptStyle::kTwoButtons);
  quit.SetTexts(Tr("PromptTitle"),
                QStringLiteral("%1\n\n%2").arg(Tr("PromtBeforeClose"), Tr("SureWantQuit")),
                Tr("Quit"), Tr("Cancel"));
  quit.show();
  Shot(&quit, "8-quit");
  quit.hide();

  CDirSelectWnd dirs(&frame, QString());
  dirs.show();
  Shot(&dirs, "9-export-folder");
  dirs.hide();

  CProgressWnd progress(&frame);
  progress.SetProgress(64);
  progress.show();
  Shot(&progress, "10-export-progress");
  progress.hide();

  CAboutWnd about(&frame);
  about.show();
  Shot(&about, "11-about");
  about.hide();
  fs::remove_all(empty);
  fs::remove_all(more);
  fs::remove_all(parts);
  return 0;
}
