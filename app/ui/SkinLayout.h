// What every window shares: its Designer layout loaded at run time from the skin folder, its named
// controls looked up once, the notifications of those controls routed by object name, and the
// localized texts. A control the layout lacks is reported by name and replaced by a hidden
// stand-in, so a damaged skin shows a warning instead of crashing on a null pointer.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <string_view>
#include <type_traits>

namespace tarsen::ui {

// The localized text of `key`; the key itself when the language table lacks it, so that a missing
// text is visible instead of an empty control.
QString Tr(std::string_view key);
// The localized text of `key` with its placeholders filled in order.
QString TrFormat(std::string_view key, std::initializer_list<QString> args);

// The notifications the windows handle, named as the skin's event names.
inline constexpr const char kNotifyClick[] = "click";
inline constexpr const char kNotifySelectChanged[] = "selectchanged";
inline constexpr const char kNotifyItemSelect[] = "itemselect";
inline constexpr const char kNotifyTextChanged[] = "textchanged";

class CSkinLayout : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QString& type, const QString& name)>;

  // Loads skin/<baseName>.ui from the data folder into `host` (which gets a margin-free layout
  // holding it) and routes the notifications of its named controls to `handler`. Load failures are
  // reported like missing controls.
  CSkinLayout(const QString& baseName, QWidget* host, Handler handler);

  // The control `name` of type T. Missing (or of another type): warns once, records the name in
  // MissingControls() and returns a hidden stand-in owned by the host.
  template <class T>
  T* Control(const QString& name) {
    if (m_root)
      if (T* found = m_root->findChild<T*>(name)) return found;
    NoteMissing(name);
    T* standIn = nullptr;
    if constexpr (std::is_same_v<T, QAbstractButton>)
      standIn = new QPushButton(m_host);
    else
      standIn = new T(m_host);
    standIn->setObjectName(name);
    standIn->hide();
    return standIn;
  }
  // True when the layout has a control of that name (of any type).
  bool Has(const QString& name) const;
  QWidget* Root() const { return m_root; }
  const QStringList& MissingControls() const { return m_missing; }

  // Routes the notifications of controls created after loading (list rows, menu items).
  void Route(QWidget* widget);

 protected:
  // Grows a dialog to the height its wrapped texts need when it is shown.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void NoteMissing(const QString& name);
  void RouteChildren(QWidget* root);

  QString m_baseName;
  QWidget* m_host;
  QPointer<QWidget> m_root;
  Handler m_handler;
  QStringList m_missing;
};

// Runs `dialog` modally and returns its result. Tests install a hook that answers instead (it may
// also run the dialog itself, as a progress window must be); pass {} to remove it.
using ModalHook = std::function<int(QDialog& dialog)>;
void SetModalHook(ModalHook hook);
int ExecModal(QDialog& dialog);

// The folder browser; empty when cancelled. Tests answer through SetBrowseHook.
using BrowseHook = std::function<QString(const QString& title, const QString& start)>;
void SetBrowseHook(BrowseHook hook);
QString BrowseForFolder(QWidget* owner, const QString& title, const QString& start);

// The skin's style sheet (tarsen.qss) and fonts with CJK coverage for `languageCode` ("CN", "EN"),
// applied to the whole application. Safe to call again after a language switch.
void ApplySkinStyle(const char* languageCode);

}  // namespace tarsen::ui
