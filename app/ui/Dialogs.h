// The small modal windows besides prompts and export progress: the export folder choice
// (DirSelect.ui), a contact's details (friendinfo.ui), About (about.ui) and the folder-error notice
// (warning.ui). Each takes its texts from the language table; results are 1 (OK) and 2 (cancel or
// close), as for prompts.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <functional>

#include "app/ui/SkinLayout.h"

class QLineEdit;

namespace tarsen::ui {

class CDirSelectWnd : public QDialog {
  Q_OBJECT
 public:
  // `folder` is shown first; empty shows the default export folder.
  CDirSelectWnd(QWidget* owner, const QString& folder);
  // The folder in the path edit, as the user left it.
  QString Folder() const;
  // The default export folder when the user has none yet: "RecoverySave" in the home folder.
  static QString DefaultFolder();
  const CSkinLayout& Skin() const { return *m_skin; }

 private:
  void Notify(const QString& type, const QString& name);

  CSkinLayout* m_skin;
  QLineEdit* m_path;
};

struct FriendInfo {
  QString userName;  // the display name
  QString nick;
  QString wxid;
  QString phone;
  QString address;
  QString sign;
  QPixmap picture;
};

class CFriendWnd : public QDialog {
  Q_OBJECT
 public:
  CFriendWnd(QWidget* owner, const FriendInfo& info);
  const CSkinLayout& Skin() const { return *m_skin; }

 private:
  CSkinLayout* m_skin;
};

class CAboutWnd : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutWnd(QWidget* owner);
  const CSkinLayout& Skin() const { return *m_skin; }

 private:
  CSkinLayout* m_skin;
};

class CNormalWnd : public QDialog {
  Q_OBJECT
 public:
  CNormalWnd(QWidget* owner, const QString& caption);
  const CSkinLayout& Skin() const { return *m_skin; }

 private:
  CSkinLayout* m_skin;
};

// Opens an address in the user's browser; false when the address is empty (no site configured)
// or no browser took it.
bool OpenWebAddress(const QString& address);
// The product page of the configured web site ("WebSite" soft setting) with `path` appended;
// empty when no site is configured.
QString ProductPage(const QString& path);

}  // namespace tarsen::ui
