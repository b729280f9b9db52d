// The export progress window (ProgressDlg.ui). The export worker sets the percent through
// IExportProgress from its own thread; a timer on the UI thread copies it to the bar, so an update
// sent before the window is visible shows as soon as it is. At 100 the window closes itself.
#pragma once

#include <QDialog>
#include <QTimer>
#include <atomic>

#include "app/ui/SkinLayout.h"
#include "core/Events.h"

class QLabel;
class QProgressBar;

namespace tarsen::ui {

class CProgressWnd : public QDialog, public IExportProgress {
  Q_OBJECT
 public:
  // `title` replaces the localized "ExportProgress" when not empty.
  CProgressWnd(QWidget* owner, const QString& title = {});

  // IExportProgress, from any thread.
  void SetProgress(int percent) override;
  void AddProgress(double delta) override;
  bool StopRequested() const override { return m_stop.load(); }

  // The percent shown now (UI thread).
  int Shown() const;

 private:
  void Notify(const QString& type, const QString& name);
  void Refresh();

  CSkinLayout* m_skin;
  QProgressBar* m_bar;
  QLabel* m_value;
  QTimer m_timer;
  std::atomic<double> m_percent{0.0};
  std::atomic<bool> m_stop{false};
};

}  // namespace tarsen::ui
