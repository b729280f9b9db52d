// The main window (FrameWnd.ui): choose a source (a listed backup or any backup folder), choose a
// category, wait while it is analysed (with a working Stop), then see what was found and export
// it. It also holds the menus, the language switch, the backup-folder setting and the quit
// confirmation. Workers are reached only through the pipeline's front-end API; their events arrive
// as queued signals.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/ui/GuiEventSink.h"
#include "app/ui/SkinLayout.h"
#include "backup/BackupDiscovery.h"
#include "pipeline/AnalysisDriver.h"
#include "pipeline/CategoryTable.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QTreeWidget;

namespace tarsen {
class CEncryptedBackup;
}

namespace tarsen::ui {

class CMenuEx;
class CHistoryRecUI;

// The views, by the index the workflow knows them by.
enum ViewIndex : int {
  kViewProgress = 0,    // "recoverying"
  kViewAccounts = 1,    // "SelectUser"
  kViewResults = 2,     // "ChatHistory"
  kViewCategories = 3,  // "extapps"
  kViewEmpty = 4,       // "EmptyData"
  kViewSources = -1,    // "l_list", the source pages
};

// Source pages of "tl_main".
enum SourcePage : int { kPageDevice = 0, kPageBackupList = 1 };

class CMainFrame : public QWidget {
  Q_OBJECT
 public:
  // `extraRoots` are listed besides the backup folders: a folder of backups, or one backup.
  explicit CMainFrame(std::vector<std::filesystem::path> extraRoots = {},
                      QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Shows the view `index` (ViewIndex); kViewSources shows the source pages.
  void ShowView(int index);
  int CurrentView() const { return m_view; }
  // True while an analysis runs (its result has not arrived yet).
  bool Running() const { return m_running; }
  int LanguageIndex() const { return m_language; }
  const QString& BackupFolder() const { return m_backupFolder; }
  const QString& SourceFolder() const { return m_sourceFolder; }
  const CSkinLayout& Skin() const { return *m_skin; }
  CMenuEx* SystemMenu() const { return m_sysMenu; }
  CMenuEx* TitleMenu() const { return m_titleMenu; }
  // The results container of the "ChatHistory" view.
  CHistoryRecUI* History() const { return m_history; }

  // A menu command by item name (case-insensitive), as the menus deliver them.
  void MenuCommand(const QString& item);
  // The language switch: 0 Chinese, 1 English. Refused with a prompt while an analysis runs.
  void SwitchLanguageTo(int index);
  // Re-reads the backup list from the backup folders; sizes are counted in the background.
  void RefillBackupList();
  // Restores, raises and activates the window (a second copy of the program asked for it).
  void BringToFront();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Notify(const QString& type, const QString& name);
  void FindControls();
  void BuildMenus();
  void ApplyTexts();
  void ApplyMenuTexts();
  void ResolveBackupFolder();
  void ChooseBackupFolder();
  void ChooseSourceFolder();
  void UseListedBackup();
  void ShowChosenBackup();
  void StartCategory(int code);
  void AskToStop();
  // Encrypted backups: asks for the password (again after a wrong one) and unlocks the backup
  // for the analyses that follow. Returns false when the user gave up or the backup cannot be
  // unlocked; the analysis must not start then.
  bool UnlockBackupIfNeeded(const QString& folder);
  // Asks for the password of the backup's locked notes and analyses the notes again with it.
  void AskNotesPassword();
  // Shows how many notes of the results are still locked, with the button that asks for the
  // password; hidden for other categories and when none is.
  void FillLockedNotes();
  void OnProgress(int percent);
  void OnResult(int panel);
  void OnUserMessage(const QString& langKey);
  void FillResults();
  void FillAccounts();
  void FillEmpty();
  QString WarningsText() const;
  void ExportTicked();
  void ExportPackage(int type);
  void ShowUpdateNotice();
  void SetSizeLabel(int position, const QString& label);

  CSkinLayout* m_skin = nullptr;
  CMenuEx* m_sysMenu = nullptr;
  CMenuEx* m_titleMenu = nullptr;
  CGuiEventSink m_sink;
  std::unique_ptr<CAnalysisDriver> m_driver;
  // The unlocked encrypted backup; its decrypted copies are removed when it is released.
  std::shared_ptr<CEncryptedBackup> m_unlocked;

  // Controls, looked up once after loading.
  QStackedWidget* m_body = nullptr;
  QWidget* m_sourceArea = nullptr;  // "l_list"
  std::array<QWidget*, 5> m_views{};
  QStackedWidget* m_sourcePages = nullptr;  // "tl_main"
  QStackedWidget* m_connect = nullptr;
  QTreeWidget* m_backupList = nullptr;  // "itunes_list"
  QLabel* m_backupListEmpty = nullptr;
  std::array<QAbstractButton*, kCategoryCount> m_typeButtons{};
  QLabel* m_progressType = nullptr;  // "Lab_type"
  QLabel* m_progressStage1 = nullptr;
  QLabel* m_progressStage2 = nullptr;
  QLabel* m_progressHint = nullptr;
  QProgressBar* m_progressBar = nullptr;
  QLabel* m_progressValue = nullptr;        // "Pos"
  QAbstractButton* m_stopButton = nullptr;  // "btn_prev"
  CHistoryRecUI* m_history = nullptr;
  QLabel* m_resultTitle = nullptr;
  QLabel* m_resultCounts = nullptr;
  QLabel* m_resultWarnings = nullptr;
  QWidget* m_lockedNotesBar = nullptr;
  QLabel* m_lockedNotesText = nullptr;
  QLabel* m_emptyText = nullptr;
  QLabel* m_emptyWarnings = nullptr;
  QLabel* m_accountsText = nullptr;
  QWidget* m_selectBar = nullptr;

  int m_view = kViewSources;
  int m_language = 0;
  QString m_backupFolder;
  QString m_previousBackupFolder;
  std::vector<std::filesystem::path> m_extraRoots;
  std::vector<BackupEntry> m_backups;
  std::unique_ptr<CFolderSizeCounter> m_sizes;
  QString m_sourceFolder;
  QString m_notesPasswordFolder;  // the backup the driver's notes password was given for
  QString m_deviceName;
  int m_category = -1;
  int m_stage = 2;
  bool m_running = false;
  bool m_stopping = false;
  QString m_userMessage;  // the language key a run reported for the user
  bool m_closing = false;
};

}  // namespace tarsen::ui
