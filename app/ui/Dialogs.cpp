#include "app/ui/Dialogs.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>

#include "app/shell/Config.h"

namespace tarsen::ui {
namespace {

void CloseOnClick(QDialog* dialog, const QString& type, const QString& name, int result,
                  std::initializer_list<const char*> names) {
  if (type != QLatin1String(kNotifyClick)) return;
  for (const char* candidate : names)
    if (name == QLatin1String(candidate)) dialog->done(result);
}

}  // namespace

// --- export folder choice
// -------------------------------------------------------------------------

QString CDirSelectWnd::DefaultFolder() {
  return QDir(QDir::homePath()).filePath(QStringLiteral("RecoverySave"));
}

CDirSelectWnd::CDirSelectWnd(QWidget* owner, const QString& folder) : QDialog(owner) {
  setObjectName(QStringLiteral("DirSelectWnd"));
  m_skin =
      new CSkinLayout(QStringLiteral("DirSelect"), this,
                      [this](const QString& type, const QString& name) { Notify(type, name); });
  setWindowTitle(Tr("DirSelectMsg1"));
  m_skin->Control<QLabel>(QStringLiteral("DirSelectMsg1"))->setText(Tr("DirSelectMsg1"));
  m_skin->Control<QLabel>(QStringLiteral("DirSelectMsg2"))->setText(Tr("DirSelectMsg2"));
  m_skin->Control<QAbstractButton>(QStringLiteral("btn_choose_folder"))->setText(Tr("SelectDir"));
  m_skin->Control<QAbstractButton>(QStringLiteral("btn_OK"))->setText(Tr("OK"));
  m_skin->Control<QAbstractButton>(QStringLiteral("btn_Cancel"))->setText(Tr("Cancel"));
  m_skin->Control<QAbstractButton>(QStringLiteral("closebtn"))->setToolTip(Tr("Close"));
  m_path = m_skin->Control<QLineEdit>(QStringLiteral("edit_path"));
  m_path->setText(folder.isEmpty() ? DefaultFolder() : folder);
  setModal(true);
}

QString CDirSelectWnd::Folder() const { return m_path->text().trimmed(); }

void CDirSelectWnd::Notify(const QString& type, const QString& name) {
  if (type != QLatin1String(kNotifyClick)) return;
  if (name == QLatin1String("btn_choose_folder")) {
    const QString chosen = BrowseForFolder(this, Tr("DirSelectMsg1"), Folder());
    if (!chosen.isEmpty()) m_path->setText(QDir::toNativeSeparators(chosen));
    return;
  }
  if (name == QLatin1String("btn_OK") && !Folder().isEmpty()) done(1);
  CloseOnClick(this, type, name, 2, {"btn_Cancel", "closebtn"});
}

// --- contact details
// ------------------------------------------------------------------------------

CFriendWnd::CFriendWnd(QWidget* owner, const FriendInfo& info) : QDialog(owner) {
  m_skin = new CSkinLayout(QStringLiteral("friendinfo"), this,
                           [this](const QString& type, const QString& name) {
                             CloseOnClick(this, type, name, 2, {"closebtn"});
                           });
  setWindowTitle(Tr("DetailInfo"));
  const struct {
    const char* control;
    const char* key;
  } kLabels[] = {{"title", "DetailInfo"},    {"nick", "Nick"},        {"wxnumber", "WxNumber"},
                 {"otherinfo", "OtherInfo"}, {"info", "ContackMsg6"}, {"lphone", "PhoneNumber"},
                 {"laddr", "Address"},       {"lsign", "Sign"},       {"lusername", "Nick"}};
  for (const auto& label : kLabels)
    m_skin->Control<QLabel>(QLatin1String(label.control))->setText(Tr(label.key));
  m_skin->Control<QAbstractButton>(QStringLiteral("closebtn"))->setText(Tr("Close"));
  m_skin->Control<QLabel>(QStringLiteral("username"))->setText(info.userName);
  m_skin->Control<QLabel>(QStringLiteral("wxid"))
      ->setText(info.wxid.isEmpty() ? info.nick : info.wxid);
  m_skin->Control<QLabel>(QStringLiteral("phone"))->setText(info.phone);
  m_skin->Control<QLabel>(QStringLiteral("addr"))->setText(info.address);
  m_skin->Control<QLabel>(QStringLiteral("sign"))->setText(info.sign);
  if (!info.picture.isNull())
    m_skin->Control<QLabel>(QStringLiteral("userimage"))
        ->setPixmap(info.picture.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  setModal(true);
}

// --- about
// ----------------------------------------------------------------------------------------

CAboutWnd::CAboutWnd(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("AboutWnd"));
  m_skin = new CSkinLayout(
      QStringLiteral("about"), this, [this](const QString& type, const QString& name) {
        if (type == QLatin1String(kNotifyClick) && name == QLatin1String("btn_website"))
          OpenWebAddress(ProductPage(QStringLiteral("/iphone/index.html")));
        CloseOnClick(this, type, name, 2, {"closebtn", "confirm"});
      });
  setWindowTitle(Tr("Abouttitle"));
  m_skin->Control<QLabel>(QStringLiteral("title"))->setText(Tr("Abouttitle"));
  m_skin->Control<QLabel>(QStringLiteral("msg1"))->setText(Tr("Aboutmsg1"));
  m_skin->Control<QLabel>(QStringLiteral("msg2"))->setText(Tr("Aboutmsg2"));
  auto* website = m_skin->Control<QAbstractButton>(QStringLiteral("btn_website"));
  website->setText(Tr("WebSitemsg"));
  // Without a configured site there is nothing to open.
  website->setVisible(!ProductPage({}).isEmpty());
  m_skin->Control<QLabel>(QStringLiteral("version"))
      ->setText(QStringLiteral("%1 %2").arg(Tr("CurrentVersion"), QStringLiteral(TARSEN_VERSION)));
  m_skin->Control<QAbstractButton>(QStringLiteral("confirm"))->setText(Tr("OK"));
  m_skin->Control<QAbstractButton>(QStringLiteral("closebtn"))->setToolTip(Tr("Close"));
  setModal(true);
}

// --- folder-error notice
// --------------------------------------------------------------------------

CNormalWnd::CNormalWnd(QWidget* owner, const QString& caption) : QDialog(owner) {
  setObjectName(QStringLiteral("NormalWnd"));
  m_skin = new CSkinLayout(QStringLiteral("warning"), this,
                           [this](const QString& type, const QString& name) {
                             CloseOnClick(this, type, name, 2, {"btn_close", "confirm"});
                           });
  setWindowTitle(caption.isEmpty() ? Tr("WarningTitle") : caption);
  m_skin->Control<QLabel>(QStringLiteral("title"))->setText(Tr("WarningTitle"));
  m_skin->Control<QLabel>(QStringLiteral("msg1"))
      ->setText(Tr("WarningMsg1") + QLatin1Char('\n') + Tr("WarningMsg2"));
  m_skin->Control<QAbstractButton>(QStringLiteral("confirm"))->setText(Tr("OK"));
  m_skin->Control<QAbstractButton>(QStringLiteral("btn_close"))->setToolTip(Tr("Close"));
  setModal(true);
}

// --- web pages
// ------------------------------------------------------------------------------------

QString ProductPage(const QString& path) {
  const QString site = QString::fromStdString(GetSoftCfg("WebSite")).trimmed();
  if (site.isEmpty()) return {};
  return site.endsWith(QLatin1Char('/')) ? site.chopped(1) + path : site + path;
}

bool OpenWebAddress(const QString& address) {
  if (address.isEmpty()) return false;
  return QDesktopServices::openUrl(QUrl(address));
}

}  // namespace tarsen::ui
