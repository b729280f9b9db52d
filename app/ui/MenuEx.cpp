#include "app/ui/MenuEx.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace tarsen::ui {

CMenuEx::CMenuEx(QWidget* owner, const QString& layout, Command command)
    : QFrame(owner, Qt::Popup), m_command(std::move(command)) {
  setObjectName(QStringLiteral("MenuEx"));
  m_skin = new CSkinLayout(layout, this, [this](const QString& type, const QString& name) {
    if (type != QLatin1String(kNotifyClick)) return;
    hide();
    if (m_command) m_command(name);
  });
}

QAbstractButton* CMenuEx::Item(const QString& item) {
  return m_skin->Control<QAbstractButton>(item);
}

void CMenuEx::SetChecked(const QString& item, bool checked) {
  QAbstractButton* button = Item(item);
  button->setCheckable(true);
  button->setChecked(checked);
}

void CMenuEx::PopupAt(const QPoint& globalPos) {
  adjustSize();
  QPoint pos = globalPos;
  if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
    const QRect area = screen->availableGeometry();
    pos.setX(std::max(area.left(), std::min(pos.x(), area.right() - width())));
    pos.setY(std::min(pos.y(), area.bottom() - height()));
  }
  move(pos);
  show();
}

void CMenuEx::PopupBelow(QWidget* anchor) {
  adjustSize();
  PopupAt(anchor->mapToGlobal(QPoint(anchor->width() - width(), anchor->height())));
}

}  // namespace tarsen::ui
