#include "app/ui/ProgressWnd.h"

#include <QLabel>
#include <QProgressBar>
#include <algorithm>

namespace tarsen::ui {

CProgressWnd::CProgressWnd(QWidget* owner, const QString& title) : QDialog(owner) {
  setObjectName(QStringLiteral("CProgressWnd"));
  m_skin =
      new CSkinLayout(QStringLiteral("ProgressDlg"), this,
                      [this](const QString& type, const QString& name) { Notify(type, name); });
  const QString caption = title.isEmpty() ? Tr("ExportProgress") : title;
  m_skin->Control<QLabel>(QStringLiteral("Title"))->setText(caption);
  setWindowTitle(caption);
  m_skin->Control<QLabel>(QStringLiteral("status"))->setText(Tr("Exporting"));
  m_skin->Control<QWidget>(QStringLiteral("btn_Cancel"))->setProperty("text", Tr("Cancel"));
  m_skin->Control<QWidget>(QStringLiteral("closebtn"))->setToolTip(Tr("Close"));
  m_bar = m_skin->Control<QProgressBar>(QStringLiteral("ProgressBar"));
  m_bar->setRange(0, 100);
  m_value = m_skin->Control<QLabel>(QStringLiteral("prg_value"));
  setModal(true);
  connect(&m_timer, &QTimer::timeout, this, &CProgressWnd::Refresh);
  m_timer.start(50);
  Refresh();
}

void CProgressWnd::SetProgress(int percent) { m_percent.store(std::clamp(percent, 0, 100)); }

void CProgressWnd::AddProgress(double delta) {
  double now = m_percent.load();
  while (!m_percent.compare_exchange_weak(now, std::clamp(now + delta, 0.0, 100.0))) {
  }
}

int CProgressWnd::Shown() const { return m_bar->value(); }

void CProgressWnd::Refresh() {
  const int percent = static_cast<int>(m_percent.load());
  m_bar->setValue(percent);
  m_value->setText(QStringLiteral("%1%").arg(percent));
  if (percent >= 100) {
    m_timer.stop();
    done(1);
  }
}

void CProgressWnd::Notify(const QString& type, const QString& name) {
  if (type != QLatin1String(kNotifyClick)) return;
  if (name == QLatin1String("btn_OK")) {
    done(1);
  } else if (name == QLatin1String("btn_Cancel") || name == QLatin1String("closebtn")) {
    // The export stops at its next file and still reports 100, which the closed window ignores.
    m_stop.store(true);
    m_timer.stop();
    done(2);
  }
}

}  // namespace tarsen::ui
