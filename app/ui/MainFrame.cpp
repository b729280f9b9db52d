// The main window's workflow over the analysis and export drivers. The UI thread never touches the
// run's records while the worker runs: the results are read only after the result event arrived,
// and a new run (which destroys the old records) starts only from a view that no longer lists them.
#include "app/ui/MainFrame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QDesktopServices>
#include <QDir>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/shell/Config.h"
#include "app/shell/UserSettings.h"
#include "app/ui/Dialogs.h"
#include "app/ui/HistoryRecUI.h"
#include "app/ui/MenuEx.h"
#include "app/ui/MessageDialog.h"
#include "app/ui/ProgressWnd.h"
#include "app/ui/Startup.h"
#include "backup/EncryptedBackup.h"
#include "core/Diagnostics.h"
#include "core/Paths.h"
#include "pipeline/ExportDriver.h"
#include "pipeline/Lang.h"
#include "pipeline/PackageExport.h"
#include "pipeline/RecordView.h"
#include "sources/notes/NoteItems.h"

namespace tarsen::ui {
namespace {

namespace fs = std::filesystem;

const char* const kViewNames[] = {"recoverying", "SelectUser", "ChatHistory", "extapps",
                                  "EmptyData"};

// The texts of the category buttons btn_type0 .. btn_type17, by category code.
const char* const kCategoryButtonKeys[kCategoryCount] = {
    "QQ/TM",    "WxAddrExt", "Wx",        "CallRecord",   "AddrBook", "ShortMessage",
    "Calendar", "Safari",    "Memo",      "Reminder",     "WhatsApp", "VoiceMemo",
    "Photo",    "Video",     "MemoAnnex", "MessageAnnex", "WxAnnex",  "WhatsAppAnnex"};
constexpr int kNotesCode = 8;  // "Memo"

// Fixed control texts, applied at start and after each language switch.
const struct {
  const char* control;
  const char* key;
} kControlTexts[] = {
    {"usb_msg", "UsbMsg"},
    {"text_msg_content", "TextMsgContent"},
    {"text_msg_content1", "Scanning"},
    {"text_msg_content2", "UnderAnalysis"},
    {"text_msg_content11", "MsgContent11"},
    {"text_msg_content12", "MsgContent12"},
    {"text_msg_content3", "MsgContent3"},
    {"text_msg_content4", "MsgContent4"},
    {"msg_ts", "MsgTs"},
    {"btn_return", "PreviousStep"},
    {"btn_return_empty", "PreviousStep"},
    {"basedata", "BaseData"},
    {"appdata", "AppData"},
    {"otherdata", "OtherData"},
    {"ext_msg_content", "ExtMsgContent"},
    {"btn_back", "BtnBack"},
    {"opt_recovery_from_device", "OptRecoveryFromDevice"},
    {"opt_recovery_from_itunes", "OptRecoveryFromItunes"},
    {"btn_prev", "Stop"},
    {"rlistmsg", "RecoveryListMsg"},
    {"rlistmsg1", "RecoveryListMsg1"},
    {"rlistmsg2", "RecoveryListMsg2"},
    {"btn_choose_folder", "SelectDir"},
    {"btn_recovery_now", "RecoveryNow"},
    {"btn_userback", "PreviousStep"},
    {"btn_viewRec", "Scan"},
    {"btn_recopvery_to_pc", "RecopveryToPc"},
    {"lab_accounts_title", "SelectAccount"},
};

// Header keys of the backup list columns.
const char* const kBackupColumnKeys[] = {"DeviceName", "BackupDate", "FileSize", "SystemVersion",
                                         "DeviceModel"};
enum BackupColumn { kColDevice, kColDate, kColSize, kColVersion, kColModel };

QString DateText(const BackupDate& date) {
  if (date.year == 0) return {};
  return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", date.year, date.month, date.day,
                           date.hour, date.minute, date.second);
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Mounted drives a default backup folder may go on: the home folder and what is mounted below
// /media, /run/media and /mnt.
std::vector<fs::path> DriveCandidates() {
  std::vector<fs::path> candidates{QDir::homePath().toStdString()};
  const QString user = qEnvironmentVariable("USER");
  for (const fs::path& root : {fs::path("/media") / user.toStdString(),
                               fs::path("/run/media") / user.toStdString(), fs::path("/mnt")}) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec)) candidates.push_back(it->path());
  }
  return candidates;
}

}  // namespace

CMainFrame::CMainFrame(std::vector<fs::path> extraRoots, QWidget* parent)
    : QWidget(parent), m_extraRoots(std::move(extraRoots)) {
  setObjectName(QStringLiteral("BugReportMainFrame"));
  m_skin =
      new CSkinLayout(QStringLiteral("FrameWnd"), this,
                      [this](const QString& type, const QString& name) { Notify(type, name); });
  m_driver = std::make_unique<CAnalysisDriver>(&m_sink);
  m_driver->SetLang(ProgramLangLookup());
  connect(&m_sink, &CGuiEventSink::progress, this, &CMainFrame::OnProgress, Qt::QueuedConnection);
  connect(&m_sink, &CGuiEventSink::result, this, &CMainFrame::OnResult, Qt::QueuedConnection);
  connect(&m_sink, &CGuiEventSink::userMessage, this, &CMainFrame::OnUserMessage,
          Qt::QueuedConnection);

  m_language = std::max(0, tarsen::LanguageIndex(GetBaseCfg("Language")));
  FindControls();
  BuildMenus();
  ResolveBackupFolder();
  std::error_code ec;
  fs::create_directories(ImageCacheFolder(), ec);
  ApplyTexts();
  m_connect->setCurrentIndex(2);
  // Backing the phone up needs the device support, which this build does not have yet.
  m_skin->Control<QAbstractButton>(QStringLiteral("btn_recovery_conn"))->setEnabled(false);
  // The phone itself is not reachable from here yet: the backups are the source.
  m_skin->Control<QRadioButton>(QStringLiteral("opt_recovery_from_itunes"))->setChecked(true);
  m_sourcePages->setCurrentIndex(kPageBackupList);
  ShowView(kViewSources);
  RefillBackupList();
  QTimer::singleShot(1000, this, &CMainFrame::ShowUpdateNotice);
}

CMainFrame::~CMainFrame() {
  // The worker reports into m_sink; it must have ended before the sink goes.
  m_driver->RequestStop();
  m_driver->Wait();
  m_sizes.reset();
}

void CMainFrame::FindControls() {
  m_body = m_skin->Control<QStackedWidget>(QStringLiteral("body"));
  m_sourceArea = m_skin->Control<QWidget>(QStringLiteral("l_list"));
  for (int i = 0; i < 5; ++i) m_views[i] = m_skin->Control<QWidget>(QLatin1String(kViewNames[i]));
  m_sourcePages = m_skin->Control<QStackedWidget>(QStringLiteral("tl_main"));
  m_connect = m_skin->Control<QStackedWidget>(QStringLiteral("connect"));
  m_backupList = m_skin->Control<QTreeWidget>(QStringLiteral("itunes_list"));
  m_backupListEmpty = m_skin->Control<QLabel>(QStringLiteral("rlist_empty"));
  for (int code = 0; code < kCategoryCount; ++code) {
    m_typeButtons[code] = m_skin->Control<QAbstractButton>(QStringLiteral("btn_type%1").arg(code));
    m_typeButtons[code]->setEnabled(CategoryAvailable(code));
  }
  m_progressType = m_skin->Control<QLabel>(QStringLiteral("Lab_type"));
  m_progressStage1 = m_skin->Control<QLabel>(QStringLiteral("text_msg_content1"));
  m_progressStage2 = m_skin->Control<QLabel>(QStringLiteral("text_msg_content2"));
  m_progressHint = m_skin->Control<QLabel>(QStringLiteral("progress_hint"));
  m_progressBar = m_skin->Control<QProgressBar>(QStringLiteral("ProgressBar"));
  m_progressValue = m_skin->Control<QLabel>(QStringLiteral("Pos"));
  m_stopButton = m_skin->Control<QAbstractButton>(QStringLiteral("btn_prev"));
  auto* listHost = m_skin->Control<QWidget>(QStringLiteral("rec_list_host"));
  auto* listLayout = new QVBoxLayout(listHost);
  listLayout->setContentsMargins(0, 0, 0, 0);
  m_history = new CHistoryRecUI(listHost);
  listLayout->addWidget(m_history);
  m_resultTitle = m_skin->Control<QLabel>(QStringLiteral("lab_result_title"));
  m_resultCounts = m_skin->Control<QLabel>(QStringLiteral("lab_counts"));
  m_resultWarnings = m_skin->Control<QLabel>(QStringLiteral("lab_warnings"));
  m_lockedNotesBar = m_skin->Control<QWidget>(QStringLiteral("locked_notes_bar"));
  m_lockedNotesText = m_skin->Control<QLabel>(QStringLiteral("lab_locked_notes"));
  connect(m_skin->Control<QAbstractButton>(QStringLiteral("btn_unlock_notes")),
          &QAbstractButton::clicked, this, &CMainFrame::AskNotesPassword);
  m_emptyText = m_skin->Control<QLabel>(QStringLiteral("lab_empty"));
  m_emptyWarnings = m_skin->Control<QLabel>(QStringLiteral("lab_empty_warnings"));
  m_accountsText = m_skin->Control<QLabel>(QStringLiteral("lab_accounts"));
  m_selectBar = m_skin->Control<QWidget>(QStringLiteral("selectbar"));
  m_backupList->header()->setStretchLastSection(false);
  m_backupList->header()->setSectionResizeMode(kColDevice, QHeaderView::Stretch);
  for (int column = kColDate; column <= kColModel; ++column)
    m_backupList->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}

void CMainFrame::BuildMenus() {
  auto command = [this](const QString& item) { MenuCommand(item); };
  m_sysMenu = new CMenuEx(this, QStringLiteral("sys_menu"), command);
  m_titleMenu = new CMenuEx(this, QStringLiteral("titlemenu"), command);
  // Help pages and the product page exist only where a web site is configured.
  const bool site = !ProductPage({}).isEmpty();
  for (const char* item : {"Help", "HelpVideo", "ItunesBackup", "Web"})
    m_titleMenu->Item(QLatin1String(item))->setVisible(site);
  m_skin->Control<QWidget>(QStringLiteral("btn_website"))->setVisible(site);
}

void CMainFrame::ApplyTexts() {
  const QString title = StripTitleMarkup(Tr("PRODUCTNAME"));
  setWindowTitle(title);
  m_skin->Control<QLabel>(QStringLiteral("title"))->setText(title);
  for (const auto& text : kControlTexts)
    m_skin->Control<QWidget>(QLatin1String(text.control))->setProperty("text", Tr(text.key));
  const struct {
    const char* control;
    const char* key;
  } kToolTips[] = {{"btn_menu", "BtnMenu"},
                   {"btn_titlemenu", "TitleMenuLabel1"},
                   {"btn_website", "Website"},
                   {"btn_about", "AboutSoft"}};
  for (const auto& tip : kToolTips)
    m_skin->Control<QWidget>(QLatin1String(tip.control))->setToolTip(Tr(tip.key));
  m_skin->Control<QAbstractButton>(QStringLiteral("btn_titlemenu"))->setText(Tr("TitleMenuLabel1"));
  m_skin->Control<QAbstractButton>(QStringLiteral("btn_about"))->setText(Tr("AboutSoft"));
  m_skin->Control<QAbstractButton>(QStringLiteral("btn_website"))->setText(Tr("Website"));
  m_skin->Control<QAbstractButton>(QStringLiteral("btn_unlock_notes"))
      ->setText(Tr("NotesPasswordButton"));
  m_skin->Control<QLabel>(QStringLiteral("btn_version"))
      ->setText(QStringLiteral("%1: %2").arg(Tr("Version"), QStringLiteral(TARSEN_VERSION)));
  for (int code = 0; code < kCategoryCount; ++code) {
    m_typeButtons[code]->setText(Tr(kCategoryButtonKeys[code]));
    m_typeButtons[code]->setToolTip(CategoryAvailable(code) ? QString() : Tr("CategoryNotYet"));
  }
  QStringList headers;
  for (const char* key : kBackupColumnKeys) headers << Tr(key);
  m_backupList->setHeaderLabels(headers);
  m_history->ApplyTexts();
  m_skin->Control<QLabel>(QStringLiteral("header_user_nick"))->setText(Tr("Nick"));
  if (m_category >= 0) m_progressType->setText(Tr(kCategoryButtonKeys[m_category]));
  ApplyMenuTexts();
  // The views that show run results carry texts built from the language too.
  if (m_view == kViewResults) FillResults();
  if (m_view == kViewEmpty) FillEmpty();
  if (m_view == kViewAccounts) FillAccounts();
  if (m_backups.empty()) m_backupListEmpty->setText(TrFormat("NoBackupInList", {m_backupFolder}));
}

void CMainFrame::ApplyMenuTexts() {
  // Section headers inside the menus are labels, not commands.
  auto header = [](CMenuEx* menu, const char* name) -> QLabel* {
    return menu->Skin().Root() ? menu->Skin().Root()->findChild<QLabel*>(QLatin1String(name))
                               : nullptr;
  };
  const char* const kSysItems[] = {"ChangeBackupDir", "BakDir", "update", "", "About", "Exit"};
  for (int i = 0; i < 6; ++i) {
    const QString label = Tr(QStringLiteral("SysMenuLabel%1").arg(i + 1).toStdString());
    if (*kSysItems[i])
      m_sysMenu->Item(QLatin1String(kSysItems[i]))->setText(label);
    else if (QLabel* section = header(m_sysMenu, "menu_language"))
      section->setText(label);
  }
  m_sysMenu->Item(QStringLiteral("Language_chinese"))->setText(Tr("SysSubMenuLabel1"));
  m_sysMenu->Item(QStringLiteral("Language_english"))->setText(Tr("SysSubMenuLabel2"));
  m_sysMenu->SetChecked(QStringLiteral("Language_chinese"), m_language == 0);
  m_sysMenu->SetChecked(QStringLiteral("Language_english"), m_language == 1);
  const char* const kTitleItems[] = {"Help", "HelpVideo", "ItunesBackup", "", "Web"};
  for (int i = 0; i < 5; ++i) {
    const QString label = Tr(QStringLiteral("TitleMenuLabel%1").arg(i + 1).toStdString());
    if (*kTitleItems[i])
      m_titleMenu->Item(QLatin1String(kTitleItems[i]))->setText(label);
    else if (QLabel* section = header(m_titleMenu, "menu_export"))
      section->setText(label);
  }
  const char* const kExportItems[] = {"ExportWx", "ExportQq", "ExportNote"};
  for (int i = 0; i < 3; ++i)
    m_titleMenu->Item(QLatin1String(kExportItems[i]))
        ->setText(Tr(QStringLiteral("TitleSubMenuLabel%1").arg(i + 1).toStdString()));
}

// --- views
// ----------------------------------------------------------------------------------------

void CMainFrame::ShowView(int index) {
  m_view = index;
  if (index == kViewSources) {
    m_body->setCurrentWidget(m_sourceArea);
  } else if (index >= 0 && index < 5) {
    m_body->setCurrentWidget(m_views[index]);
  }
  m_selectBar->setVisible(index == kViewResults);
}

void CMainFrame::Notify(const QString& type, const QString& name) {
  if (type == QLatin1String(kNotifySelectChanged)) {
    if (name == QLatin1String("opt_recovery_from_device")) {
      m_sourcePages->setCurrentIndex(kPageDevice);
    } else if (name == QLatin1String("opt_recovery_from_itunes")) {
      m_sourcePages->setCurrentIndex(kPageBackupList);
      RefillBackupList();
    }
    return;
  }
  if (type != QLatin1String(kNotifyClick)) return;
  if (name.startsWith(QLatin1String("btn_type"))) {
    bool ok = false;
    const int code = name.mid(8).toInt(&ok);
    if (ok && code >= 0 && code < kCategoryCount) StartCategory(code);
  } else if (name == QLatin1String("btn_menu")) {
    auto* button = m_skin->Control<QWidget>(name);
    m_sysMenu->PopupBelow(button);
  } else if (name == QLatin1String("btn_titlemenu")) {
    auto* button = m_skin->Control<QWidget>(name);
    m_titleMenu->PopupBelow(button);
  } else if (name == QLatin1String("btn_about")) {
    MenuCommand(QStringLiteral("About"));
  } else if (name == QLatin1String("btn_website")) {
    MenuCommand(QStringLiteral("Web"));
  } else if (name == QLatin1String("btn_recovery_now")) {
    UseListedBackup();
  } else if (name == QLatin1String("btn_choose_folder")) {
    ChooseSourceFolder();
  } else if (name == QLatin1String("btn_con_recovery")) {
    ShowView(kViewCategories);
  } else if (name == QLatin1String("btn_back")) {
    ShowView(kViewSources);
  } else if (name == QLatin1String("btn_prev")) {
    AskToStop();
  } else if (name.startsWith(QLatin1String("btn_return")) ||
             name == QLatin1String("btn_userback")) {
    ShowView(kViewCategories);
  } else if (name == QLatin1String("btn_viewRec")) {
    FillResults();
    ShowView(kViewResults);
  } else if (name == QLatin1String("btn_recopvery_to_pc")) {
    ExportTicked();
  }
}

// --- sources
// --------------------------------------------------------------------------------------

void CMainFrame::ResolveBackupFolder() {
  std::error_code ec;
  QString configured = Q(ReadStorageSetting(kSettingBackupPath));
  if (!configured.isEmpty() && !fs::is_directory(configured.toStdString(), ec)) {
    fs::create_directories(configured.toStdString(), ec);
    if (!fs::is_directory(configured.toStdString(), ec)) {
      // The folder went away with its drive: take the drive with the most room and tell the user.
      m_previousBackupFolder = configured;
      configured = Q(ChooseDefaultBackupFolder(DriveCandidates()).string());
      QTimer::singleShot(1000, this, [this] {
        ShowPrompt(this, Tr("PromptTitle"),
                   TrFormat("BackupPathChanged", {m_previousBackupFolder, m_backupFolder}));
      });
      if (configured.isEmpty()) configured = Q(OwnBackupFolder().string());
      WriteStorageSetting(kSettingBackupPath, configured.toStdString());
    }
  }
  if (configured.isEmpty()) {
    // The program's own folder is the one the command line searches too.
    configured = Q(OwnBackupFolder().string());
    WriteStorageSetting(kSettingBackupPath, configured.toStdString());
  }
  m_backupFolder = configured;
}

void CMainFrame::RefillBackupList() {
  m_sizes.reset();  // waits for the counts of the previous list
  m_backups.clear();
  std::vector<fs::path> roots;
  for (const fs::path& root : m_extraRoots) {
    // A root that is itself a backup is listed too: its subfolders are the stored files.
    BackupEntry entry;
    if (ReadBackupInfo(root, DataFolder() / "devconf.xml", entry)) {
      entry.folder = root.string();
      m_backups.push_back(std::move(entry));
    } else {
      roots.push_back(root);
    }
  }
  for (BackupEntry& entry : DiscoverBackups(BackupRoots(m_backupFolder.toStdString(), roots)))
    m_backups.push_back(std::move(entry));
  for (size_t i = 0; i < m_backups.size(); ++i) m_backups[i].position = static_cast<int32_t>(i);
  m_backupList->clear();
  for (const BackupEntry& entry : m_backups) {
    auto* row = new QTreeWidgetItem(m_backupList);
    row->setText(kColDevice, Q(entry.deviceName));
    row->setText(kColDate, DateText(entry.lastBackup));
    row->setText(kColSize, QStringLiteral("…"));
    row->setText(kColVersion, Q(entry.systemVersion));
    row->setText(kColModel, Q(entry.model));
    row->setData(kColDevice, Qt::UserRole, Q(entry.folder));
    row->setToolTip(kColDevice, Q(entry.folder));
    row->setTextAlignment(kColSize, Qt::AlignRight | Qt::AlignVCenter);
  }
  if (!m_backups.empty()) m_backupList->setCurrentItem(m_backupList->topLevelItem(0));
  m_backupList->setVisible(!m_backups.empty());
  m_backupListEmpty->setVisible(m_backups.empty());
  m_backupListEmpty->setText(TrFormat("NoBackupInList", {m_backupFolder}));
  m_sizes = std::make_unique<CFolderSizeCounter>();
  m_sizes->Start(m_backups, [this](int32_t position, uint64_t, const std::string& label) {
    // Runs on a counting thread; the window's queue carries the label over. The counter is
    // destroyed (and waited for) before the window, so `this` is still alive here.
    const QString text = Q(label);
    QMetaObject::invokeMethod(
        this, [this, position, text] { SetSizeLabel(position, text); }, Qt::QueuedConnection);
  });
}

void CMainFrame::SetSizeLabel(int position, const QString& label) {
  if (QTreeWidgetItem* row = m_backupList->topLevelItem(position)) row->setText(kColSize, label);
}

void CMainFrame::ShowChosenBackup() {
  m_skin->Control<QLabel>(QStringLiteral("msg_content"))
      ->setText(QStringLiteral("%1 · %2").arg(m_deviceName, m_sourceFolder));
  ShowView(kViewCategories);
}

void CMainFrame::UseListedBackup() {
  QTreeWidgetItem* row = m_backupList->currentItem();
  if (!row) {
    ShowPrompt(
        this, Tr("PromptTitle"),
        m_backups.empty() ? TrFormat("NoBackupInList", {m_backupFolder}) : Tr("ChooseBackupFirst"));
    return;
  }
  m_sourceFolder = row->data(kColDevice, Qt::UserRole).toString();
  m_deviceName = row->text(kColDevice);
  ShowChosenBackup();
}

void CMainFrame::ChooseSourceFolder() {
  const QString chosen = BrowseForFolder(this, Tr("SelectDir"), m_backupFolder);
  if (chosen.isEmpty()) return;
  fs::path selected;
  if (!IsBackupFolder(chosen.toStdString(), selected)) {
    ShowPrompt(this, Tr("PromptTitle"), Tr("FolderError"));
    return;
  }
  m_sourceFolder = Q(selected.string());
  BackupEntry entry;
  m_deviceName =
      ReadBackupInfo(selected, DataFolder() / "devconf.xml", entry) && !entry.deviceName.empty()
          ? Q(entry.deviceName)
          : Q(selected.filename().string());
  ShowView(kViewCategories);
}

void CMainFrame::ChooseBackupFolder() {
  const QString chosen = BrowseForFolder(this, Tr("SelectBackupFileDir"), m_backupFolder);
  if (chosen.isEmpty()) return;
  m_backupFolder = QDir::toNativeSeparators(chosen);
  if (!WriteStorageSetting(kSettingBackupPath, m_backupFolder.toStdString()))
    ShowPrompt(this, Tr("PromptTitle"), Tr("SettingNotSaved"));
  RefillBackupList();
}

// --- analysis
// -------------------------------------------------------------------------------------

bool CMainFrame::UnlockBackupIfNeeded(const QString& folder) {
  const std::string path = folder.toStdString();
  if (!IsEncryptedBackup(path)) return true;
  if (m_unlocked && m_unlocked->Folder() == std::filesystem::path(path)) return true;
  m_unlocked.reset();
  while (true) {
    QInputDialog ask(this);
    ask.setObjectName(QStringLiteral("backup_password"));
    ask.setWindowTitle(Tr("BackupPasswordTitle"));
    ask.setLabelText(Tr("BackupPasswordPrompt"));
    ask.setTextEchoMode(QLineEdit::Password);
    if (ExecModal(ask) != QDialog::Accepted || ask.textValue().isEmpty()) return false;
    int status = CEncryptedBackup::kUnreadable;
    std::string error;
    // Key derivation takes seconds at the iteration counts of current phones.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_unlocked = CEncryptedBackup::Unlock(path, ask.textValue().toStdString(), {}, status, error);
    QApplication::restoreOverrideCursor();
    if (m_unlocked) return true;
    CMessageDialog message(this, PromptStyle::kOneButton);
    message.SetTexts(Tr("BackupPasswordTitle"), status == CEncryptedBackup::kWrongPassword
                                                    ? Tr("WrongBackupPassword")
                                                    : QString::fromStdString(error));
    message.ShowModal();
    if (status != CEncryptedBackup::kWrongPassword) return false;
  }
}

void CMainFrame::StartCategory(int code) {
  if (m_running || !CategoryAvailable(code)) return;
  if (m_sourceFolder.isEmpty()) {
    ShowView(kViewSources);
    return;
  }
  if (!UnlockBackupIfNeeded(m_sourceFolder)) return;
  // A notes password belongs to the phone it was given for.
  if (m_notesPasswordFolder != m_sourceFolder) {
    m_driver->SetNotesPassword({});
    m_notesPasswordFolder.clear();
  }
  m_category = code;
  m_userMessage.clear();
  m_stage = 2;
  m_stopping = false;
  m_progressType->setText(Tr(kCategoryButtonKeys[code]));
  m_progressStage1->setEnabled(false);
  m_progressStage2->setEnabled(true);
  m_progressHint->setText(Tr("UnderAnalysis1"));
  m_progressBar->setValue(0);
  m_progressValue->setText(QStringLiteral("0%"));
  m_stopButton->setEnabled(true);
  // The results view lists the previous run's records, which StartAnalysis destroys.
  m_history->Clear();
  ShowView(kViewProgress);
  m_running = true;
  if (!m_driver->StartAnalysis(m_sourceFolder.toStdString(), code)) {
    m_running = false;
    ShowView(kViewCategories);
    const std::string key = m_driver->LastErrorKey();
    ShowPrompt(this, Tr("InvalidPath"),
               (key.empty() ? QString() : Tr(key) + QStringLiteral("\n\n")) + m_sourceFolder);
  }
}

void CMainFrame::AskToStop() {
  if (!m_running || m_stopping) return;
  if (AskConfirmation(this, Tr("PromptTitle"), Tr("SureWantStopAnalysis"), Tr("Stop"),
                      Tr("NotStop")) != kPromptPositive)
    return;
  // The run may have ended while the question was open; then there is nothing to stop.
  if (!m_running) return;
  m_stopping = true;
  m_stopButton->setEnabled(false);
  m_progressHint->setText(Tr("Stopping"));
  m_driver->RequestStop();
}

void CMainFrame::OnProgress(int percent) {
  if (!m_running) return;
  m_progressBar->setValue(std::clamp(percent, 0, 100));
  m_progressValue->setText(QStringLiteral("%1%").arg(std::clamp(percent, 0, 100)));
}

void CMainFrame::OnUserMessage(const QString& langKey) {
  if (m_running) m_userMessage = langKey;
}

void CMainFrame::OnResult(int panel) {
  if (!m_running) return;
  m_running = false;
  m_stopping = false;
  if (m_closing) return;
  switch (panel) {
    case kPanelStopped:
      ShowView(kViewCategories);
      break;
    case kPanelResults:
      FillResults();
      ShowView(kViewResults);
      break;
    case kPanelAccountChoice:
      FillAccounts();
      ShowView(kViewAccounts);
      break;
    default:
      FillEmpty();
      ShowView(kViewEmpty);
      break;
  }
}

QString CMainFrame::WarningsText() const {
  const CCategoryHolder* holder = m_driver->Holder();
  if (!holder) return {};
  QStringList lines;
  for (const LoadWarning& warning : holder->m_diagnostics.Warnings())
    // The stored file name is a hash; the source's name tells the user which data suffered.
    lines << QStringLiteral("• %1: %2").arg(Q(warning.source), Q(FormatLoadWarning(warning)));
  if (lines.isEmpty()) return {};
  return Tr("DamagedData") + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

void CMainFrame::FillResults() {
  m_resultTitle->setText(m_category >= 0 ? Tr(kCategoryButtonKeys[m_category]) +
                                               QStringLiteral(" · ") + m_deviceName
                                         : QString());
  CCategoryHolder* holder = m_driver->Holder();
  if (!holder || !holder->m_data) {
    m_history->Clear();
    return;
  }
  const ItemList& results = holder->m_data->Results();
  // A language switch refills the texts but keeps the list as the user left it.
  if (m_history->Code() != m_category) m_history->SetRecords(m_category, results);
  const RecordCounts counts = CountRecords(results);
  m_resultCounts->setText(
      TrFormat("ResultSummary", {QString::number(counts.live + counts.deleted + counts.earlier),
                                 QString::number(counts.deleted)}));
  const QString warnings = WarningsText();
  m_resultWarnings->setText(warnings);
  m_resultWarnings->setVisible(!warnings.isEmpty());
  FillLockedNotes();
}

void CMainFrame::FillLockedNotes() {
  int locked = 0, refused = 0;
  const CCategoryHolder* holder = m_driver->Holder();
  if (m_category == kNotesCode && holder && holder->m_data) {
    for (const BaseItem* item : holder->m_data->Results()) {
      const auto* note = dynamic_cast<const DBITEM_Note*>(item);
      if (!note) continue;
      locked += note->m_lock == NoteLockState::kLocked;
      refused += note->m_lock == NoteLockState::kWrongPassword;
    }
  }
  QString text;
  if (locked > 0) text = TrFormat("LockedNotesCount", {QString::number(locked)});
  if (refused > 0) {
    if (!text.isEmpty()) text += QLatin1Char(' ');
    text += TrFormat("LockedNotesRefused", {QString::number(refused)});
  }
  m_lockedNotesText->setText(text);
  m_lockedNotesBar->setVisible(!text.isEmpty());
}

void CMainFrame::AskNotesPassword() {
  if (m_running || m_category != kNotesCode) return;
  // The hints the user set with the passwords of the notes still locked.
  QStringList hints;
  if (const CCategoryHolder* holder = m_driver->Holder(); holder && holder->m_data) {
    for (const BaseItem* item : holder->m_data->Results()) {
      const auto* note = dynamic_cast<const DBITEM_Note*>(item);
      if (note && !note->m_passwordHint.empty() &&
          (note->m_lock == NoteLockState::kLocked ||
           note->m_lock == NoteLockState::kWrongPassword) &&
          !hints.contains(Q(note->m_passwordHint)))
        hints << Q(note->m_passwordHint);
    }
  }
  QString prompt = Tr("NotesPasswordPrompt");
  if (!hints.isEmpty()) {
    QString label = Tr("NotePasswordHint");
    if (!label.isEmpty()) label[0] = label[0].toUpper();
    prompt += QStringLiteral("\n%1: %2").arg(label, hints.join(QStringLiteral(", ")));
  }
  QInputDialog ask(this);
  ask.setObjectName(QStringLiteral("notes_password"));
  ask.setWindowTitle(Tr("NotesPasswordTitle"));
  ask.setLabelText(prompt);
  ask.setTextEchoMode(QLineEdit::Password);
  if (ExecModal(ask) != QDialog::Accepted || ask.textValue().isEmpty()) return;
  m_driver->SetNotesPassword(ask.textValue().toStdString());
  m_notesPasswordFolder = m_sourceFolder;
  StartCategory(kNotesCode);
}

void CMainFrame::FillAccounts() {
  const CCategoryHolder* holder = m_driver->Holder();
  const int accounts = holder && holder->m_data ? holder->m_data->AccountCount() : 0;
  m_accountsText->setText(TrFormat("AccountsFound", {QString::number(accounts)}));
}

void CMainFrame::FillEmpty() {
  QString text =
      TrFormat("NoDataFound", {m_category >= 0 ? Tr(kCategoryButtonKeys[m_category]) : QString()});
  if (!m_userMessage.isEmpty()) text = Tr(m_userMessage.toStdString()) + QLatin1Char('\n') + text;
  m_emptyText->setText(text);
  const QString warnings = WarningsText();
  m_emptyWarnings->setText(warnings);
  m_emptyWarnings->setVisible(!warnings.isEmpty());
}

// --- exports
// --------------------------------------------------------------------------------------

namespace {

// Runs `job` on the export worker while the progress window is shown, and shows the outcome as a
// sentence: where the files went, or what failed (a full disk, a folder that cannot be written).
void RunExportWithProgress(QWidget* owner, CProgressWnd& progress,
                           std::function<ExportResult()> job) {
  auto result = std::make_shared<ExportResult>();
  std::thread worker =
      StartInBackground(std::move(job), [result](const ExportResult& done) { *result = done; });
  ExecModal(progress);
  worker.join();
  if (result->ok) {
    ShowPrompt(owner, Tr("PromptTitle"),
               TrFormat("ExportDone", {QString::number(result->items),
                                       QString::fromStdString(result->output.string())}));
  } else if (!progress.StopRequested()) {
    QString reason = result->errorKey.empty() ? QString() : Tr(result->errorKey);
    if (!result->error.empty())
      reason += (reason.isEmpty() ? QString() : QStringLiteral("\n")) + Q(result->error);
    ShowPrompt(owner, Tr("Error"), TrFormat("ExportFailed", {reason}));
  }
}

}  // namespace

void CMainFrame::ExportTicked() {
  CCategoryHolder* holder = m_driver->Holder();
  if (m_running || !holder || !holder->m_data) return;
  ItemList selection = m_history->Selection();
  if (selection.empty()) {
    ShowPrompt(this, Tr("PromptTitle"), Tr("ExportAtLeastOne"));
    return;
  }
  CDirSelectWnd choose(this, Q(ReadStorageSetting(kSettingSavePath)));
  if (ExecModal(choose) != 1) return;
  const QString folder = choose.Folder();
  WriteStorageSetting(kSettingSavePath, folder.toStdString());
  CProgressWnd progress(this);
  RecordExportRequest request;
  request.code = m_category;
  request.holder = holder;
  request.selection = std::move(selection);
  // With "deleted only" shown, a ticked conversation exports its deleted messages.
  request.filter.deletedOnly = m_history->DeletedOnly();
  request.folder = folder.toStdString();
  request.deviceName =
      ExportDeviceName(std::string(), m_sourceFolder.toStdString(), ProgramLangLookup());
  request.backupFolder = m_sourceFolder.toStdString();
  request.progress = &progress;
  request.lang = ProgramLangLookup();
  RunExportWithProgress(this, progress, [request] { return RunRecordExport(request); });
}

void CMainFrame::ExportPackage(int type) {
  if (m_running) return;
  if (m_backups.empty()) {
    ShowPrompt(this, Tr("PromptTitle"), TrFormat("NoBackupInList", {m_backupFolder}));
    return;
  }
  CDirSelectWnd choose(this, Q(ReadStorageSetting(kSettingSavePath)));
  if (ExecModal(choose) != 1) return;
  CProgressWnd progress(this, Tr(PackageExportKey(type)));
  PackageExportRequest request;
  request.type = type;
  for (const BackupEntry& entry : m_backups) request.backups.push_back(entry.folder);
  request.folder = choose.Folder().toStdString();
  request.progress = &progress;
  RunExportWithProgress(this, progress, [request] { return RunPackageExport(request); });
}

// --- menus, language, quitting
// --------------------------------------------------------------------

void CMainFrame::MenuCommand(const QString& item) {
  const QString name = item.toLower();
  if (name == QLatin1String("about")) {
    CAboutWnd about(this);
    ExecModal(about);
  } else if (name == QLatin1String("exit")) {
    close();
  } else if (name == QLatin1String("update")) {
    ShowPrompt(this, Tr("Updatetitle"), Tr("NoUpdateServer"));
  } else if (name == QLatin1String("web")) {
    OpenWebAddress(ProductPage(QStringLiteral("/iphone/index.html")));
  } else if (name == QLatin1String("help")) {
    OpenWebAddress(ProductPage(QStringLiteral("/iphone/help/help.html")));
  } else if (name == QLatin1String("helpvideo")) {
    OpenWebAddress(ProductPage(QStringLiteral("/iphone/help/helpvideo.html")));
  } else if (name == QLatin1String("itunesbackup")) {
    OpenWebAddress(ProductPage(QStringLiteral("/iphone/help/itunes.html")));
  } else if (name == QLatin1String("changebackupdir")) {
    ChooseBackupFolder();
  } else if (name == QLatin1String("bakdir")) {
    std::error_code ec;
    const fs::path folder = m_backupFolder.toStdString();
    if (!fs::is_directory(folder, ec) ||
        !QDesktopServices::openUrl(QUrl::fromLocalFile(m_backupFolder)))
      ShowPrompt(this, Tr("PromptTitle"), Tr("PathNotExist") + QLatin1Char('\n') + m_backupFolder);
  } else if (name == QLatin1String("exportwx")) {
    ExportPackage(kPackageWeChat);
  } else if (name == QLatin1String("exportqq")) {
    ExportPackage(kPackageQq);
  } else if (name == QLatin1String("exportnote")) {
    ExportPackage(kPackageNotes);
  } else if (name == QLatin1String("language_chinese")) {
    SwitchLanguageTo(0);
  } else if (name == QLatin1String("language_english")) {
    SwitchLanguageTo(1);
  }
}

void CMainFrame::SwitchLanguageTo(int index) {
  if (index == m_language) {
    ApplyMenuTexts();  // a click on the checked item unticked it
    return;
  }
  if (m_running || m_view == kViewProgress) {
    ShowPrompt(this, Tr("PromptTitle"), Tr("CantSetLanUnderAnaly"));
    ApplyMenuTexts();
    return;
  }
  // A choice that cannot be stored still applies to this run.
  if (!SwitchLanguage(index)) qWarning("tarsen-gui: the language choice could not be stored");
  m_language = index;
  ApplySkinStyle(LanguageCode(index));
  ApplyTexts();
}

void CMainFrame::ShowUpdateNotice() {
  const UpdateNotice notice = TakeUpdateNotice();
  if (notice.state == UpdateNotice::kNone) return;
  if (AskConfirmation(
          this, Tr("Updatetitle"),
          QString::fromStdString(notice.message) + QStringLiteral("\n\n") + Tr("WantToUpgrade"),
          Tr("Yes"), Tr("No")) == kPromptPositive)
    OpenWebAddress(QString::fromStdString(notice.address));
}

void CMainFrame::BringToFront() {
  if (isMinimized() || !isVisible()) showNormal();
  raise();
  activateWindow();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (AskConfirmation(this, Tr("PromptTitle"),
                      QStringLiteral("%1\n\n%2").arg(Tr("PromtBeforeClose"), Tr("SureWantQuit")),
                      Tr("Quit"), Tr("Cancel")) != kPromptPositive) {
    event->ignore();
    return;
  }
  m_closing = true;
  m_driver->RequestStop();
  m_driver->Wait();
  event->accept();
}

}  // namespace tarsen::ui
