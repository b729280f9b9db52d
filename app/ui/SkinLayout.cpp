// Run-time layout loading with QUiLoader and the by-name notification routing of the windows.
#include "app/ui/SkinLayout.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QtGlobal>

#include "app/shell/Config.h"
#include "core/Paths.h"

namespace tarsen::ui {

QString Tr(std::string_view key) {
  const std::string text = GetLangText(key);
  return QString::fromStdString(text.empty() ? std::string(key) : text);
}

QString TrFormat(std::string_view key, std::initializer_list<QString> args) {
  std::vector<std::string> utf8;
  for (const QString& arg : args) utf8.push_back(arg.toStdString());
  std::string pattern = GetLangText(key);
  if (pattern.empty()) pattern = std::string(key);
  // FormatText takes views; keep the converted texts alive in `utf8` meanwhile.
  switch (utf8.size()) {
    case 0:
      return QString::fromStdString(FormatText(pattern, {}));
    case 1:
      return QString::fromStdString(FormatText(pattern, {utf8[0]}));
    case 2:
      return QString::fromStdString(FormatText(pattern, {utf8[0], utf8[1]}));
    default:
      return QString::fromStdString(FormatText(pattern, {utf8[0], utf8[1], utf8[2]}));
  }
}

CSkinLayout::CSkinLayout(const QString& baseName, QWidget* host, Handler handler)
    : QObject(host), m_baseName(baseName), m_host(host), m_handler(std::move(handler)) {
  const QString path =
      QString::fromStdString((DataFolder() / (baseName.toStdString() + ".ui")).string());
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning("tarsen-gui: layout %s cannot be read", qPrintable(path));
    NoteMissing(baseName + ".ui");
    return;
  }
  QUiLoader loader;
  m_root = loader.load(&file, host);
  if (!m_root) {
    qWarning("tarsen-gui: layout %s is damaged: %s", qPrintable(path),
             qPrintable(loader.errorString()));
    NoteMissing(baseName + ".ui");
    return;
  }
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_root);
  // The window title and size of a layout belong to its host window.
  if (host->windowTitle().isEmpty()) host->setWindowTitle(m_root->windowTitle());
  host->resize(m_root->size());
  RouteChildren(m_root);
  if (qobject_cast<QDialog*>(host)) host->installEventFilter(this);
}

bool CSkinLayout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_host && event->type() == QEvent::Show && m_host->layout()) {
    // A fixed layout height would cut a long message; wrapped labels need their height at the
    // dialog's width.
    QLayout* layout = m_host->layout();
    const int width = m_host->width();
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    if (needed > m_host->height()) m_host->resize(width, needed);
  }
  return QObject::eventFilter(watched, event);
}

bool CSkinLayout::Has(const QString& name) const {
  return m_root && m_root->findChild<QObject*>(name) != nullptr;
}

void CSkinLayout::NoteMissing(const QString& name) {
  if (m_missing.contains(name)) return;
  m_missing.append(name);
  qWarning("tarsen-gui: layout %s has no control \"%s\"", qPrintable(m_baseName), qPrintable(name));
}

void CSkinLayout::RouteChildren(QWidget* root) {
  Route(root);
  for (QWidget* child : root->findChildren<QWidget*>()) Route(child);
}

void CSkinLayout::Route(QWidget* widget) {
  const QString name = widget->objectName();
  // Designer's own helper widgets (viewports, scroll bars) carry "qt_" names; they are not
  // controls.
  if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) return;
  auto notify = [this, name](const char* type) {
    if (m_handler) m_handler(QString::fromLatin1(type), name);
  };
  if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
    connect(radio, &QRadioButton::toggled, this, [notify](bool on) {
      if (on) notify(kNotifySelectChanged);
    });
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    connect(button, &QAbstractButton::clicked, this, [notify] { notify(kNotifyClick); });
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    connect(combo, &QComboBox::currentIndexChanged, this,
            [notify] { notify(kNotifySelectChanged); });
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    connect(edit, &QLineEdit::textChanged, this, [notify] { notify(kNotifyTextChanged); });
  } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
    // The model may be replaced later; the selection model of a QTreeWidget/QListWidget is not.
    if (view->selectionModel())
      connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
              [notify] { notify(kNotifyItemSelect); });
  }
}

namespace {
ModalHook& ModalHookRef() {
  static ModalHook hook;
  return hook;
}
BrowseHook& BrowseHookRef() {
  static BrowseHook hook;
  return hook;
}
}  // namespace

void SetModalHook(ModalHook hook) { ModalHookRef() = std::move(hook); }

int ExecModal(QDialog& dialog) {
  if (ModalHookRef()) return ModalHookRef()(dialog);
  return dialog.exec();
}

void SetBrowseHook(BrowseHook hook) { BrowseHookRef() = std::move(hook); }

QString BrowseForFolder(QWidget* owner, const QString& title, const QString& start) {
  if (BrowseHookRef()) return BrowseHookRef()(title, start);
  return QFileDialog::getExistingDirectory(owner, title, start);
}

void ApplySkinStyle(const char* languageCode) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return;
  // Chinese texts want a CJK face first so that Latin and Han glyphs share one design; English
  // texts keep a Latin face first and fall back to CJK for names in records.
  const bool chinese = QString::fromLatin1(languageCode) == QLatin1String("CN");
  QStringList families = chinese ? QStringList{"Noto Sans CJK SC", "Noto Sans SC",
                                               "WenQuanYi Micro Hei", "Noto Sans", "DejaVu Sans"}
                                 : QStringList{"Noto Sans", "Cantarell", "DejaVu Sans",
                                               "Noto Sans CJK SC", "WenQuanYi Micro Hei"};
  QFont font = app->font();
  font.setFamilies(families);
  font.setPointSizeF(10);
  app->setFont(font);
  QFile sheet(QString::fromStdString((DataFolder() / "tarsen.qss").string()));
  if (sheet.open(QIODevice::ReadOnly))
    app->setStyleSheet(QString::fromUtf8(sheet.readAll()));
  else
    qWarning("tarsen-gui: style sheet %s cannot be read", qPrintable(sheet.fileName()));
}

}  // namespace tarsen::ui
