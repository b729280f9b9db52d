// A popup menu built from a menu layout (sys_menu.ui, titlemenu.ui): every item is a button named
// by its command; a click reports that name to the owner and closes the menu. The owner sets the
// item texts (they change with the language) and which item carries the check mark.
#pragma once

#include <QFrame>
#include <QString>
#include <functional>

#include "app/ui/SkinLayout.h"

class QAbstractButton;

namespace tarsen::ui {

class CMenuEx : public QFrame {
  Q_OBJECT
 public:
  using Command = std::function<void(const QString& item)>;
  CMenuEx(QWidget* owner, const QString& layout, Command command);

  // The item button `item`; a stand-in when the layout lacks it.
  QAbstractButton* Item(const QString& item);
  void SetChecked(const QString& item, bool checked);
  // Shows the menu with its top-left corner at `globalPos`, kept on the screen.
  void PopupAt(const QPoint& globalPos);
  // Shows the menu under `anchor`, right edges aligned (the menu buttons sit at the right).
  void PopupBelow(QWidget* anchor);
  const CSkinLayout& Skin() const { return *m_skin; }

 private:
  CSkinLayout* m_skin;
  Command m_command;
};

}  // namespace tarsen::ui
