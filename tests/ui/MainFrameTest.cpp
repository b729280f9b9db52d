// Drives the main window and the dialogs as a user would, under the offscreen platform: a demo
// backup picked from the list and analysed, a run stopped, the language switched and refused, the
// quit confirmation, the hand-over of a second copy, and the sentences a user sees when something
// is wrong. Prompts are answered through the dialogs' test hooks.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shell/Config.h"
#include "app/shell/UserSettings.h"
#include "app/ui/Dialogs.h"
#include "app/ui/HistoryRecUI.h"
#include "app/ui/MainFrame.h"
#include "app/ui/MenuEx.h"
#include "app/ui/MessageDialog.h"
#include "app/ui/ProgressWnd.h"
#include "app/ui/SingleInstance.h"
#include "app/ui/Startup.h"
#include "pipeline/CategoryTable.h"
#include "sources/notes/NoteItems.h"
#include "tools/fixtures/BackupFixture.h"
#include "tools/fixtures/EncryptedBackupFixture.h"
#include "tools/fixtures/FixtureUtil.h"
#include "tools/fixtures/NoteStoreFixture.h"
#include "tools/make-demo-backup/DemoBackup.h"

namespace fs = std::filesystem;
using namespace tarsen;
using namespace tarsen::ui;

namespace {

// The notes category replaced by a loader that runs until it is stopped (at most ten seconds),
// so that a run can be caught in progress.
constexpr int kSlowCode = 8;
// Set by SlowLoad on entry so a test can wait until the slow run has really begun, not only been
// requested; init and stopARunningAnalysis reset it to false.
std::atomic<bool> g_slowStarted{false};

// Replaces the notes loader: 200 rounds of 50 ms give at most ten seconds, reporting i/2 (0 to 99)
// as progress. The stop token is checked each round, so a stop is seen within about 50 ms. It
// returns 1 whether stopped or not.
int SlowLoad(CCategoryHolder& holder) {
  g_slowStarted = true;
  for (int i = 0; i < 200 && !holder.m_stop.stop_requested(); ++i) {
    // Progress is sent only when the holder carries an events sink; i/2 is 0 for the first two
    // rounds, so the bar first moves after about 100 ms.
    if (holder.m_events) holder.m_events->Progress(i / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 1;
}

// Records every prompt and answers with `answer`.
struct PromptLog {
  // Every prompt since the last reset, in order; tests check its size to prove a question was
  // asked exactly once.
  QList<PromptInfo> prompts;
  // Negative by default, so a prompt nobody expected declines instead of quitting or stopping.
  int answer = kPromptNegative;
  // The hook captures this, so the PromptLog must stay at its address while the hook is installed.
  // As the member m_log it does, and cleanup removes the hook after each test.
  void Install() {
    CMessageDialog::SetPromptHook([this](const PromptInfo& info) {
      prompts.append(info);
      return answer;
    });
  }
  // Matches by substring, so a sentence built around the text (a formatted message) still counts.
  bool Saw(const QString& text) const {
    for (const PromptInfo& info : prompts)
      if (info.message.contains(text)) return true;
    return false;
  }
};

// Reads the generic "text" property so labels and buttons alike work; a missing control yields an
// empty string instead of aborting, unlike Find.
QString Text(const CMainFrame& frame, const char* name) {
  auto* widget = frame.Skin().Root()->findChild<QWidget*>(QLatin1String(name));
  return widget ? widget->property("text").toString() : QString();
}

// Searches the whole skin tree by object name; a missing control is a broken layout, so qFatal
// ends the entire run instead of failing one check.
template <class T>
T* Find(const CMainFrame& frame, const char* name) {
  T* found = frame.Skin().Root()->findChild<T*>(QLatin1String(name));
  if (!found) qFatal("no control %s", name);
  return found;
}

void Click(const CMainFrame& frame, const char* name) {
  Find<QAbstractButton>(frame, name)->click();
}

}  // namespace

// Each slot below is one test; the fixture, environment and slow notes category are built once in
// initTestCase and shared by all of them.
class MainFrameTest : public QObject {
  Q_OBJECT

 private:
  // Root of everything the tests write: home, settings, runtime socket directory, demo backup and
  // exports. It is removed when the test object is destroyed.
  QTemporaryDir m_temp;
  demo::DemoBackup m_demo;
  PromptLog m_log;
  CategoryEntry m_realNotes;  // the notes category as shipped, before the slow loader replaced it

  // A frame given only this folder lists exactly one backup, which PickDemo relies on.
  std::vector<fs::path> DemoRoot() const { return {m_demo.folder}; }

  // Picks the demo backup from the list and goes on to the category choice.
  void PickDemo(CMainFrame& frame) {
    // The list must hold a single row; the frame is expected to switch to the category view
    // synchronously on the click.
    auto* list = Find<QTreeWidget>(frame, "itunes_list");
    QCOMPARE(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0));
    Click(frame, "btn_recovery_now");
    QCOMPARE(frame.CurrentView(), int(kViewCategories));
  }

 private slots:
  // Runs once before all tests; every environment variable is set before InitSoftCfg so
  // configuration and settings land in the temporary tree, never in the real user's home.
  void initTestCase() {
    // The demo backup is built from the shared real schemas; a checkout without them skips, as the
    // other suites do, instead of aborting.
    if (!fixtures::SharedSchemasPresent()) QSKIP("the shared schemas are not beside the checkout");
    QVERIFY(m_temp.isValid());
    const fs::path root = m_temp.path().toStdString();
    setenv("TARSEN_HOME", (root / "home").c_str(), 1);
    setenv("HOME", (root / "user").c_str(), 1);
    fs::create_directories(root / "user");
    setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    fs::create_directories(root / "run");
    // Owner-only access (0700) on the runtime directory, which Qt expects of XDG_RUNTIME_DIR; the
    // local socket tests live under it.
    fs::permissions(root / "run", fs::perms::owner_all);
    std::string error;
    QVERIFY2(InitSoftCfg(error), error.c_str());
    m_demo = demo::BuildDemoBackup(root / "backups" / "demo");
    // Keeps a copy of the shipped notes entry before overriding it, so
    // lockedNotesAskForTheirPassword can put it back for its own run.
    m_realNotes = *FindCategory(kSlowCode);
    CategoryEntry slow = m_realNotes;
    slow.load = &SlowLoad;
    // The slow entry has no columns and no export, so its runs are only ever stopped or waited on,
    // never displayed or exported.
    slow.columns = nullptr;
    slow.exportRecords = nullptr;
    RegisterCategory(slow);
  }

  // Runs before each test: a fresh log with its hook, the slow-start flag cleared, and language 0,
  // which the label comparisons in the language tests take as the starting point.
  void init() {
    m_log = PromptLog{};
    m_log.Install();
    g_slowStarted = false;
    SwitchLanguage(0);
  }

  // Clears every hook after each test, since the modal and browse lambdas capture locals of the
  // test that just ended.
  void cleanup() {
    CMessageDialog::SetPromptHook({});
    SetModalHook({});
    SetBrowseHook({});
  }

  // Builds every window and dialog the skin describes and checks that each named control exists,
  // so a renamed control fails here and not deep inside another test.
  void everyLayoutHasItsControls() {
    CMainFrame frame(DemoRoot());
    QVERIFY2(frame.Skin().MissingControls().isEmpty(),
             qPrintable(frame.Skin().MissingControls().join(", ")));
    QVERIFY(frame.SystemMenu()->Skin().MissingControls().isEmpty());
    QVERIFY(frame.TitleMenu()->Skin().MissingControls().isEmpty());
    CMessageDialog one(&frame, PromptStyle::kOneButton), two(&frame, PromptStyle::kTwoButtons);
    CProgressWnd progress(&frame);
    CDirSelectWnd dirs(&frame, QString());
    CAboutWnd about(&frame);
    CNormalWnd normal(&frame, QString());
    CFriendWnd details(&frame, FriendInfo{});
    for (const CSkinLayout* skin :
         {&one.Skin(), &two.Skin(), &dirs.Skin(), &about.Skin(), &normal.Skin(), &details.Skin()})
      QVERIFY2(skin->MissingControls().isEmpty(), qPrintable(skin->MissingControls().join(", ")));
    // Every category this build reads has its button enabled, the others are disabled.
    for (int code = 0; code < kCategoryCount; ++code) {
      const QString name = QStringLiteral("btn_type%1").arg(code);
      auto* button = frame.Skin().Root()->findChild<QAbstractButton*>(name);
      QVERIFY2(button, qPrintable(name));
      QCOMPARE(button->isEnabled(), CategoryAvailable(code));
      QVERIFY(!button->text().isEmpty());
    }
  }

  // The full path a user takes: the backup list, the message category, the chat results, an export
  // refused for lack of a selection, a real CSV export, and a refused export into the backup
  // itself.
  void pickBackupChooseMessagesAndExport() {
    CMainFrame frame(DemoRoot());
    frame.show();
    auto* list = Find<QTreeWidget>(frame, "itunes_list");
    QCOMPARE(list->topLevelItem(0)->text(0), QString::fromStdString(m_demo.deviceName));
    // The size is counted in the background and arrives on its own.
    QTRY_VERIFY(list->topLevelItem(0)->text(2) != QStringLiteral("…"));
    // The size column holds digits, one space and a unit letter, for example "12 M".
    QVERIFY(list->topLevelItem(0)->text(2).contains(QRegularExpression("^[0-9]+ [BKMG]$")));
    PickDemo(frame);
    Click(frame, "btn_type5");
    // The click switches to the progress view at once; the results follow when the background run
    // ends, allowed up to 30 seconds.
    QCOMPARE(frame.CurrentView(), int(kViewProgress));
    QTRY_COMPARE_WITH_TIMEOUT(frame.CurrentView(), int(kViewResults), 30000);
    QVERIFY(Find<QWidget>(frame, "selectbar")->isVisible());

    // The demo fixture's own counts for the messages category (code 5), against which the window's
    // figures are checked.
    const auto sms = std::find_if(m_demo.categories.begin(), m_demo.categories.end(),
                                  [](const demo::DemoCategory& c) { return c.code == 5; });
    QVERIFY(sms != m_demo.categories.end());
    // Messages show as a chat: the conversations on the left, their counts summing to what the
    // run found.
    CHistoryRecUI& history = *frame.History();
    QVERIFY(history.ChatMode());
    auto* conversations = Find<QTableView>(frame, "ChatList")->model();
    QVERIFY(conversations->rowCount() > 1);
    // A single page holds every conversation, so summing its rows covers all messages found.
    QCOMPARE(history.List().PageCount(), 1);
    int total = 0, deleted = 0;
    for (BaseItem* row : history.List().PageRows()) {
      for (const BaseItem* message : static_cast<FriendItem*>(row)->m_children) {
        ++total;
        deleted += message->m_deleted;
      }
    }
    // Live messages from the fixture plus those flagged deleted must equal the total shown; the
    // fixture promises at least one recoverable message and the run must find at least that many.
    QCOMPARE(total, sms->live + deleted);
    QVERIFY(deleted >= sms->recoverable && sms->recoverable > 0);
    QCOMPARE(Text(frame, "lab_counts"),
             TrFormat("ResultSummary", {QString::number(total), QString::number(deleted)}));

    // Nothing ticked: the export asks for a selection first.
    Click(frame, "btn_recopvery_to_pc");
    // Exactly one prompt and no dialog: with nothing ticked the export stops before asking for a
    // folder.
    QCOMPARE(m_log.prompts.size(), 1);
    QCOMPARE(m_log.prompts[0].message, Tr("ExportAtLeastOne"));
    m_log.prompts.clear();

    // Export the first conversation alone into a fresh folder: the CSV file holds its messages
    // and nothing else, and the user is told where it went.
    QVERIFY(conversations->setData(conversations->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // Ticking through the model's check role is what a click on the box does, and the selection
    // counter follows it.
    QCOMPARE(Text(frame, "selnumber"), TrFormat("SelectedNumber", {"1"}));
    const auto* first = static_cast<FriendItem*>(history.List().PageRows()[0]);
    const QString out = m_temp.filePath(QStringLiteral("export"));
    // The folder dialog is answered with `out` and accepted without being shown; any other dialog,
    // here the progress window, really runs so the export proceeds.
    SetModalHook([&](QDialog& dialog) {
      if (auto* dirs = qobject_cast<CDirSelectWnd*>(&dialog)) {
        dirs->findChild<QLineEdit*>(QStringLiteral("edit_path"))->setText(out);
        return 1;
      }
      return dialog.exec();  // the progress window closes itself at 100
    });
    Click(frame, "btn_recopvery_to_pc");
    QCOMPARE(m_log.prompts.size(), 1);
    // The one prompt after export is the completion notice, and it names the target folder.
    QVERIFY2(m_log.prompts[0].message.contains(out), qPrintable(m_log.prompts[0].message));
    fs::path csv;
    for (const auto& entry : fs::recursive_directory_iterator(out.toStdString()))
      if (entry.path().filename() == (Tr("ShortMessage") + QStringLiteral(".csv")).toStdString())
        csv = entry.path();
    QVERIFY2(!csv.empty(), "no messages CSV was written");
    // Records end at a line break outside quotes; message texts may hold line breaks of their own.
    std::ifstream file(csv, std::ios::binary);
    // Read as binary so line endings are counted exactly as written.
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    int rows = 0;
    bool quoted = false;
    // Each quote flips the state; a doubled quote inside a field flips it twice and leaves it
    // unchanged, so only line breaks between records are counted.
    for (char c : text) {
      if (c == '"') quoted = !quoted;
      if (c == '\n' && !quoted) ++rows;
    }
    // One row per message of the first conversation plus one header row; any other conversation
    // leaking into the file would raise the count.
    QCOMPARE(rows, static_cast<int>(first->m_children.size()) + 1);  // and the header
    // A successful export remembers its folder as the save path for next time.
    QCOMPARE(QString::fromStdString(ReadStorageSetting(kSettingSavePath)), out);

    // An export folder inside the backup is refused with a sentence, not written.
    m_log.prompts.clear();
    const QString inside = QString::fromStdString((m_demo.folder / "export").string());
    SetModalHook([&](QDialog& dialog) {
      if (auto* dirs = qobject_cast<CDirSelectWnd*>(&dialog)) {
        dirs->findChild<QLineEdit*>(QStringLiteral("edit_path"))->setText(inside);
        return 1;
      }
      return dialog.exec();
    });
    Click(frame, "btn_recopvery_to_pc");
    QCOMPARE(m_log.prompts.size(), 1);
    // TrFormat with an empty argument gives the fixed start of the failure sentence, so the check
    // holds whatever reason follows.
    QVERIFY(m_log.prompts[0].message.startsWith(TrFormat("ExportFailed", {QString()})));
    // The refusal happens before anything is created, so the folder must not exist.
    QVERIFY(!fs::exists(m_demo.folder / "export"));

    Click(frame, "btn_return");
    QCOMPARE(frame.CurrentView(), int(kViewCategories));
  }

  // Two answers are queued: the first is wrong, the second is the fixture's password; the hook
  // refuses any dialog that is not a text input, and refuses once the answers run out, so a third
  // question cannot loop.
  void encryptedBackupAsksForItsPassword() {
    // The demo backup, encrypted as the phone does: a wrong password is said so and asked again,
    // the right one opens the backup for the analysis.
    const fs::path encrypted = fs::path(m_temp.path().toStdString()) / "encrypted" / "demo";
    fixtures::EncryptionSettings settings;
    fixtures::BuildEncryptedManifestDbBackup(
        encrypted, fixtures::ReadManifestDbBackup(m_demo.folder), {}, settings);
    CMainFrame frame({encrypted});
    frame.show();
    auto* list = Find<QTreeWidget>(frame, "itunes_list");
    QCOMPARE(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0));
    Click(frame, "btn_recovery_now");
    QStringList answers = {QStringLiteral("not it"), QString::fromStdString(settings.password)};
    int asked = 0;
    SetModalHook([&](QDialog& dialog) {
      auto* input = qobject_cast<QInputDialog*>(&dialog);
      if (!input || answers.isEmpty()) return int(QDialog::Rejected);
      ++asked;
      input->setTextValue(answers.takeFirst());
      return int(QDialog::Accepted);
    });
    Click(frame, "btn_type5");
    // Both answers were used before the click returned, so the password questions are asked
    // synchronously on the click.
    QCOMPARE(asked, 2);
    QVERIFY(m_log.Saw(Tr("WrongBackupPassword")));
    QTRY_COMPARE_WITH_TIMEOUT(frame.CurrentView(), int(kViewResults), 30000);
    QVERIFY(frame.History()->List().RowCount() > 0);
  }

  // Swaps the real notes loader back in for this test, builds a one-file backup holding only the
  // notes store, and unlocks the locked note in two attempts.
  void lockedNotesAskForTheirPassword() {
    // An iOS 17 notes store with one note locked: the results say so and offer the password; a
    // wrong one is said not to open it, the right one opens the note.
    const fs::path root = fs::path(m_temp.path().toStdString()) / "locked-notes";
    fs::create_directories(root / "store");
    const fixtures::NoteStoreFixture store =
        fixtures::BuildNoteStoreDb(root / "store", fixtures::NoteStoreSchema::kIos17);
    const fixtures::NoteFixtureNote* locked = nullptr;
    // Takes the last note that is locked and not deleted; the check after it requires the fixture
    // to have one.
    for (const auto& note : store.notes)
      if (note.locked && !note.deleted) locked = &note;
    QVERIFY(locked);
    const fs::path folder = root / "phone";
    fixtures::BackupFile notes;
    notes.domain = "AppDomainGroup-group.com.apple.notes";
    notes.relativePath = "NoteStore.sqlite";
    notes.source = store.path;
    fixtures::BuildManifestDbBackup(folder, {notes});
    // RAII swap: the member initializer runs before the constructor body, so `slow` captures the
    // slow entry before the real one is registered, and the destructor restores it even when a
    // check returns early.
    struct RealNotes {
      explicit RealNotes(const CategoryEntry& real) : slow(*FindCategory(kSlowCode)) {
        RegisterCategory(real);
      }
      ~RealNotes() { RegisterCategory(slow); }
      CategoryEntry slow;
    } realNotes(m_realNotes);

    CMainFrame frame({folder});
    frame.show();
    PickDemo(frame);
    // Waits for both conditions, since the view can already read results while the run is still
    // finishing.
    auto runNotes = [&](const char* button) {
      Click(frame, button);
      QTRY_VERIFY_WITH_TIMEOUT(!frame.Running() && frame.CurrentView() == kViewResults, 30000);
    };
    runNotes("btn_type8");
    auto* bar = Find<QWidget>(frame, "locked_notes_bar");
    QVERIFY(!bar->isHidden());
    QCOMPARE(Text(frame, "lab_locked_notes"), TrFormat("LockedNotesCount", {QStringLiteral("1")}));

    QStringList answers = {QStringLiteral("battery staple")};
    QString prompt;
    SetModalHook([&](QDialog& dialog) {
      auto* input = qobject_cast<QInputDialog*>(&dialog);
      // Only the dialog named notes_password is answered; anything else is rejected, so an
      // unexpected prompt cannot consume the queued answer.
      if (!input || dialog.objectName() != QStringLiteral("notes_password") || answers.isEmpty())
        return int(QDialog::Rejected);
      prompt = input->labelText();
      input->setTextValue(answers.takeFirst());
      return int(QDialog::Accepted);
    });
    runNotes("btn_unlock_notes");
    // After the wrong password the bar stays and its count still says one note, now in the refused
    // wording.
    QCOMPARE(Text(frame, "lab_locked_notes"),
             TrFormat("LockedNotesRefused", {QStringLiteral("1")}));
    // The hint set with the password is shown with the question.
    QVERIFY2(prompt.endsWith(QStringLiteral(": horse")), qPrintable(prompt));

    answers = {QString::fromStdString(store.password)};
    runNotes("btn_unlock_notes");
    QVERIFY(bar->isHidden());
    bool opened = false;
    // The unlocked note is found by title; it must report the opened state and carry the fixture's
    // body text.
    for (BaseItem* row : frame.History()->List().PageRows()) {
      const auto* note = dynamic_cast<const DBITEM_Note*>(row);
      if (note && note->m_title == locked->title)
        opened = note->m_lock == NoteLockState::kOpened && note->m_body == locked->body;
    }
    QVERIFY(opened);
  }

  // Uses the slow notes loader so a run is certain to be in progress when the stop is asked for.
  void stopARunningAnalysis() {
    CMainFrame frame(DemoRoot());
    PickDemo(frame);
    g_slowStarted = false;
    Click(frame, "btn_type8");
    // Running is already true when the click returns, before the loader thread has started.
    QVERIFY(frame.Running());
    QTRY_VERIFY(g_slowStarted.load());
    // A nonzero bar proves progress events reach the window, which with i/2 takes at least two
    // rounds of the loader.
    QTRY_VERIFY(Find<QProgressBar>(frame, "ProgressBar")->value() > 0);
    // Declining the question keeps the run going.
    m_log.answer = kPromptNegative;
    Click(frame, "btn_prev");
    QCOMPARE(m_log.prompts.size(), 1);
    QCOMPARE(m_log.prompts[0].positive, Tr("Stop"));
    // Gives a wrongly honoured stop time to act before checking the run still lives.
    QTest::qWait(200);
    QVERIFY(frame.Running());
    m_log.answer = kPromptPositive;
    const auto asked = std::chrono::steady_clock::now();
    Click(frame, "btn_prev");
    QTRY_COMPARE_WITH_TIMEOUT(frame.CurrentView(), int(kViewCategories), 5000);
    QVERIFY(!frame.Running());
    // Under three seconds, far short of the loader's ten, shows the stop token ended the run
    // rather than the loader running out.
    QVERIFY(std::chrono::steady_clock::now() - asked < std::chrono::seconds(3));
    // The window is usable again: a real category runs to its result.
    Click(frame, "btn_type5");
    QTRY_COMPARE_WITH_TIMEOUT(frame.CurrentView(), int(kViewResults), 30000);
  }

  // The switch goes through MenuCommand, then back through a click on the menu item, and must
  // change the buttons, the menu checks, the list header and the stored setting without any
  // prompt.
  void languageSwitchAppliesEverywhere() {
    CMainFrame frame(DemoRoot());
    QCOMPARE(Text(frame, "btn_type5"), QStringLiteral("短信"));
    // Same path a menu choice takes, so index 1 is the English entry.
    frame.MenuCommand(QStringLiteral("Language_english"));
    QCOMPARE(frame.LanguageIndex(), 1);
    QCOMPARE(Text(frame, "btn_type5"), QStringLiteral("Messages"));
    QCOMPARE(Text(frame, "btn_recovery_now"), QStringLiteral("Recover Now"));
    QCOMPARE(frame.SystemMenu()->Item(QStringLiteral("Exit"))->text(), QStringLiteral("Exit"));
    QVERIFY(frame.SystemMenu()->Item(QStringLiteral("Language_english"))->isChecked());
    QCOMPARE(Find<QTreeWidget>(frame, "itunes_list")->headerItem()->text(0),
             QStringLiteral("Device Name"));
    // The choice is persisted in the base configuration under "Language".
    QCOMPARE(QString::fromStdString(GetBaseCfg("Language")), QStringLiteral("EN"));
    // Back through the menu item itself.
    frame.SystemMenu()->Item(QStringLiteral("Language_chinese"))->click();
    QCOMPARE(frame.LanguageIndex(), 0);
    QCOMPARE(Text(frame, "btn_type5"), QStringLiteral("短信"));
    QVERIFY(!frame.SystemMenu()->Item(QStringLiteral("Language_english"))->isChecked());
    QVERIFY(m_log.prompts.isEmpty());
  }

  // A language change while the slow loader runs is refused with one prompt, and nothing, index,
  // labels or menu check, changes.
  void languageSwitchRefusedDuringARun() {
    CMainFrame frame(DemoRoot());
    PickDemo(frame);
    Click(frame, "btn_type8");
    QTRY_VERIFY(g_slowStarted.load());
    frame.MenuCommand(QStringLiteral("Language_english"));
    QCOMPARE(m_log.prompts.size(), 1);
    QCOMPARE(m_log.prompts[0].message, Tr("CantSetLanUnderAnaly"));
    QCOMPARE(frame.LanguageIndex(), 0);
    QCOMPARE(Text(frame, "btn_type5"), QStringLiteral("短信"));
    QVERIFY(!frame.SystemMenu()->Item(QStringLiteral("Language_english"))->isChecked());
    // The run is stopped with a positive answer so the frame is not destroyed mid-run.
    m_log.answer = kPromptPositive;
    Click(frame, "btn_prev");
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running(), 5000);
  }

  // Declining the quit question keeps the window; accepting it through the Exit menu closes the
  // window and also ends a run in progress.
  void quitAsksFirst() {
    CMainFrame frame(DemoRoot());
    frame.show();
    m_log.answer = kPromptNegative;
    // close() returns false because the close event was ignored after the negative answer.
    QVERIFY(!frame.close());
    QVERIFY(frame.isVisible());
    QCOMPARE(m_log.prompts.size(), 1);
    QVERIFY(m_log.prompts[0].style == PromptStyle::kTwoButtons);
    QCOMPARE(m_log.prompts[0].positive, Tr("Quit"));
    QVERIFY(m_log.prompts[0].message.contains(Tr("SureWantQuit")));
    // "Exit" in the menu asks the same question; yes closes the window, also during a run.
    PickDemo(frame);
    Click(frame, "btn_type8");
    QTRY_VERIFY(g_slowStarted.load());
    m_log.answer = kPromptPositive;
    frame.MenuCommand(QStringLiteral("Exit"));
    // The window is hidden at once; the run ends afterwards, within five seconds.
    QVERIFY(!frame.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!frame.Running(), 5000);
  }

  // Without roots the frame uses its configured backup folder, empty in this temporary home.
  void noBackupsAndNoBackupFolder() {
    // Nothing in any backup folder: the list says so in a sentence naming the folder.
    {
      CMainFrame frame;
      auto* empty = Find<QLabel>(frame, "rlist_empty");
      QVERIFY(!empty->isHidden());
      QVERIFY(Find<QTreeWidget>(frame, "itunes_list")->isHidden());
      QVERIFY(empty->text().contains(frame.BackupFolder()));
      Click(frame, "btn_recovery_now");
      // Recovering with no backup prompts once and stays on the sources view.
      QCOMPARE(m_log.prompts.size(), 1);
      QCOMPARE(frame.CurrentView(), int(kViewSources));
    }
    // A configured folder that cannot be created (its drive is gone) is replaced, and the user is
    // told both folders.
    m_log.prompts.clear();
    // A path under /proc, where directories cannot be created, so the configured folder is
    // unusable.
    const std::string gone = "/proc/tarsen-gone/IphoneBackups";
    QVERIFY(WriteStorageSetting(kSettingBackupPath, gone));
    CMainFrame frame;
    QVERIFY(frame.BackupFolder() != QString::fromStdString(gone));
    QVERIFY(!frame.BackupFolder().isEmpty());
    // The replacement folder is written back to the setting, so the next start uses it.
    QCOMPARE(QString::fromStdString(ReadStorageSetting(kSettingBackupPath)), frame.BackupFolder());
    // The notice arrives after construction, through the event loop, hence the wait instead of an
    // immediate check.
    QTRY_COMPARE_WITH_TIMEOUT(m_log.prompts.size(), 1, 3000);
    QCOMPARE(m_log.prompts[0].message,
             TrFormat("BackupPathChanged", {QString::fromStdString(gone), frame.BackupFolder()}));
  }

  // The browse hook stands in for the folder picker: an empty folder is refused, and the folder
  // holding the demo backup selects the backup inside it.
  void chosenFolderMustBeABackup() {
    CMainFrame frame;
    const QString notBackup = m_temp.filePath(QStringLiteral("not-a-backup"));
    QDir().mkpath(notBackup);
    SetBrowseHook([&](const QString&, const QString&) { return notBackup; });
    Click(frame, "btn_choose_folder");
    QCOMPARE(m_log.prompts.size(), 1);
    QCOMPARE(m_log.prompts[0].message, Tr("FolderError"));
    QCOMPARE(frame.CurrentView(), int(kViewSources));
    // The folder holding the demo backup selects it.
    const QString parent = QString::fromStdString(m_demo.folder.parent_path().string());
    SetBrowseHook([&](const QString&, const QString&) { return parent; });
    Click(frame, "btn_choose_folder");
    QCOMPARE(frame.CurrentView(), int(kViewCategories));
    // The source is the backup folder itself, not the parent that was chosen.
    QCOMPARE(frame.SourceFolder(), QString::fromStdString(m_demo.folder.string()));
  }

  void damagedDatabaseIsShownInTheWindow() {
    const fs::path folder = fs::path(m_temp.path().toStdString()) / "damaged" / "phone";
    // A file that starts with SQLite's 16-byte header and is padded with filler to 4096 bytes, so
    // it looks like a database until it is opened.
    std::string garbage = std::string("SQLite format 3\0", 16) + std::string(4080, '\x5a');
    fixtures::BuildManifestDbBackup(folder, {{"HomeDomain", "Library/SMS/sms.db", {}, garbage}});
    CMainFrame frame({folder});
    PickDemo(frame);
    Click(frame, "btn_type5");
    // With its only database unreadable the run may end on the empty view or on results; both must
    // show the warning.
    QTRY_VERIFY_WITH_TIMEOUT(
        frame.CurrentView() == kViewEmpty || frame.CurrentView() == kViewResults, 30000);
    auto* warnings = Find<QLabel>(
        frame, frame.CurrentView() == kViewEmpty ? "lab_empty_warnings" : "lab_warnings");
    QVERIFY(!warnings->isHidden());
    QVERIFY2(warnings->text().startsWith(Tr("DamagedData")), qPrintable(warnings->text()));
    // The warning names the category and carries SQLite's own error text.
    QVERIFY2(warnings->text().contains(QStringLiteral("messages")) &&
                 warnings->text().contains(QStringLiteral("file is not a database")),
             qPrintable(warnings->text()));
  }

  // Each case clicks one button of a real, unhooked message dialog and checks the code ShowModal
  // returns; one-button confirm and every close answer 2, only yes answers 1.
  void dialogResults() {
    struct Case {
      const char* what;
      PromptStyle style;
      const char* button;
      int result;
    };
    const Case kCases[] = {
        {"one-button confirm answers like closing", PromptStyle::kOneButton, "confirm", 2},
        {"close button", PromptStyle::kOneButton, "closebtn", 2},
        {"yes", PromptStyle::kTwoButtons, "yes", 1},
        {"no", PromptStyle::kTwoButtons, "no", 2},
        {"close of a question", PromptStyle::kTwoButtons, "closebtn", 2},
    };
    // The prompt hook is removed so ShowModal reaches the modal hook and the dialog really runs.
    CMessageDialog::SetPromptHook({});
    for (const Case& c : kCases) {
      CMessageDialog dialog(nullptr, c.style);
      dialog.SetTexts(QStringLiteral("caption"), QStringLiteral("message"));
      int result = -1;
      SetModalHook([&](QDialog& shown) {
        // The zero-delay timer fires once exec's event loop is running, so the click lands on the
        // shown dialog and ends exec.
        QTimer::singleShot(0, &shown, [&] {
          shown.findChild<QAbstractButton*>(QLatin1String(c.button))->click();
        });
        result = shown.exec();
        return result;
      });
      QCOMPARE(dialog.ShowModal(), c.result);
      // The code seen inside exec must be the one ShowModal passes on unchanged.
      QVERIFY2(result == c.result, c.what);
    }
  }

  // Progress set before show is kept and displayed once visible; 100 from another thread closes
  // the window with result 1; Cancel sets the stop request and result 2.
  void progressWindowCatchesUpAndClosesAt100() {
    CProgressWnd progress(nullptr);
    // An update sent before the window is visible shows once it is.
    progress.SetProgress(40);
    progress.AddProgress(2.5);
    progress.show();
    // 40 plus 2.5 gives 42.5, which the window shows as 42 and labels "42%".
    QTRY_COMPARE(progress.Shown(), 42);
    QCOMPARE(progress.findChild<QLabel*>(QStringLiteral("prg_value"))->text(),
             QStringLiteral("42%"));
    // Sent from a worker thread to check that an update from outside the GUI thread still reaches
    // the window.
    std::thread worker([&] { progress.SetProgress(100); });
    worker.join();
    QTRY_VERIFY(!progress.isVisible());
    QCOMPARE(progress.result(), 1);
    QVERIFY(!progress.StopRequested());
    // Cancel asks the export to stop.
    CProgressWnd cancelled(nullptr);
    cancelled.show();
    cancelled.findChild<QAbstractButton*>(QStringLiteral("btn_Cancel"))->click();
    QVERIFY(cancelled.StopRequested());
    QCOMPARE(cancelled.result(), 2);
  }

  // A stale socket file must not block the first copy; a second copy fails to listen, sends its
  // command line, and the first receives it cut to kMaxMessageBytes.
  void secondCopyHandsOverItsCommandLine() {
    const QString name = m_temp.filePath(QStringLiteral("instance.sock"));
    // A socket file left by a crashed copy does not keep the next one from starting.
    { std::ofstream(name.toStdString()) << "stale"; }
    CSingleInstance first(name);
    QVERIFY(first.Listen());
    QSignalSpy received(&first, &CSingleInstance::received);
    CSingleInstance second(name);
    // The second copy's failed listen probes the running one, and that probe must not be taken as
    // a message.
    QVERIFY(!second.Listen());
    QCOMPARE(received.count(), 0);  // the probe alone is no hand-over
    // 18 characters of prefix plus 3000 x's, longer than the message limit.
    const QString longLine = QStringLiteral("tarsen-gui --root ") + QString(3000, QLatin1Char('x'));
    std::atomic<bool> sent{false};
    // Sent from a thread because the first copy only receives while this thread runs the event
    // loop inside QTRY_COMPARE.
    std::thread client([&] { sent = second.SendToRunning(longLine); });
    QTRY_COMPARE(received.count(), 1);
    client.join();
    QVERIFY(sent.load());
    const QString text = received.at(0).at(0).toString();
    QVERIFY(text.startsWith(QStringLiteral("tarsen-gui --root x")));
    // All characters are ASCII, so the UTF-8 byte count equals the character count and must be
    // exactly the limit.
    QCOMPARE(text.toUtf8().size(), CSingleInstance::kMaxMessageBytes);
  }

  void titleAndUpdateEntries() {
    struct TitleCase {
      const char* what;
      const char* in;
      const char* out;
    };
    // Leading tags of the form <...> are removed one after another; a tag without its closing > is
    // left as it stands.
    const TitleCase kTitles[] = {
        {"plain", "Tarsen Kit", "Tarsen Kit"},
        {"font tag", "<font=3>Tarsen Kit", "Tarsen Kit"},
        {"font and width tags", "<font=3><width=200>Tarsen Kit", "Tarsen Kit"},
        {"unclosed tag kept", "<font=3 Tarsen", "<font=3 Tarsen"},
    };
    for (const TitleCase& c : kTitles)
      QVERIFY2(StripTitleMarkup(QString::fromUtf8(c.in)) == QString::fromUtf8(c.out), c.what);

    struct UpdateCase {
      const char* what;
      const char* value;
      bool offered;
    };
    // An entry is build*message*address; it is offered only when the build is a number above the
    // current 100 and message and address are both present, so "200*New features*..." is offered
    // and "100*New*..." is not.
    const UpdateCase kUpdates[] = {
        {"newer build", "200*New features*https://example.org/p", true},
        {"same build", "100*New*https://example.org/p", false},
        {"no address", "200*New*", false},
        {"no message", "200**https://example.org/p", false},
        {"no build", "*New*https://example.org/p", false},
        {"not a number", "2x0*New*https://example.org/p", false},
        {"empty", "", false},
    };
    for (const UpdateCase& c : kUpdates) {
      std::string message, address;
      QVERIFY2(ParseUpdateEntry(c.value, 100, message, address) == c.offered, c.what);
      if (c.offered) {
        QCOMPARE(QString::fromStdString(message), QStringLiteral("New features"));
        QCOMPARE(QString::fromStdString(address), QStringLiteral("https://example.org/p"));
      }
    }
  }
};

// The offscreen platform must be set before QApplication is built, since the platform is chosen in
// its constructor.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MainFrameTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "MainFrameTest.moc"
