// Prompts built from message.ui / message1.ui. The positive button is "yes" (two buttons) or
// "itunes" (the backup layout); "confirm" of the one-button style answers 2 like closing, so a
// caller that acts on 1 only ever acts on a real "yes".
#include "app/ui/MessageDialog.h"

#include <QAbstractButton>
#include <QLabel>

namespace tarsen::ui {
namespace {

CMessageDialog::PromptHook& Hook() {
  static CMessageDialog::PromptHook hook;
  return hook;
}

}  // namespace

void CMessageDialog::SetPromptHook(PromptHook hook) { Hook() = std::move(hook); }

CMessageDialog::CMessageDialog(QWidget* owner, PromptStyle style, const QString& layout)
    : QDialog(owner), m_style(style) {
  const QString name = !layout.isEmpty()
                           ? layout
                           : (style == PromptStyle::kOneButton ? QStringLiteral("message")
                                                               : QStringLiteral("message1"));
  setObjectName(QStringLiteral("UINewdownWnd"));
  m_skin = new CSkinLayout(
      name, this, [this](const QString& type, const QString& control) { Notify(type, control); });
  m_title = m_skin->Control<QLabel>(QStringLiteral("title"));
  m_message = m_skin->Control<QLabel>(QStringLiteral("msessage"));
  auto* confirm = m_skin->Control<QAbstractButton>(QStringLiteral("confirm"));
  m_skin->Control<QAbstractButton>(QStringLiteral("closebtn"))->setToolTip(Tr("Close"));
  if (name == QLatin1String("messagebackup")) {
    m_positive = m_skin->Control<QAbstractButton>(QStringLiteral("itunes"));
    m_positive->setText(Tr("BackupFromItunes"));
  } else if (style == PromptStyle::kOneButton) {
    m_positive = confirm;
    m_positive->setText(Tr("OK"));
  } else {
    m_positive = m_skin->Control<QAbstractButton>(QStringLiteral("yes"));
    m_positive->setText(Tr("OK"));
  }
  if (style == PromptStyle::kTwoButtons) {
    confirm->hide();
    m_negative = m_skin->Control<QAbstractButton>(QStringLiteral("no"));
    m_negative->setText(Tr("Cancel"));
  }
  setModal(true);
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void CMessageDialog::SetTexts(const QString& caption, const QString& message,
                              const QString& positive, const QString& negative) {
  if (!caption.isEmpty()) {
    m_title->setText(caption);
    setWindowTitle(caption);
  }
  if (!message.isEmpty()) m_message->setText(message);
  if (!positive.isEmpty()) m_positive->setText(positive);
  if (!negative.isEmpty() && m_negative) m_negative->setText(negative);
}

void CMessageDialog::Notify(const QString& type, const QString& name) {
  if (type != QLatin1String(kNotifyClick)) return;
  if (name == QLatin1String("yes") || name == QLatin1String("itunes")) {
    m_result = kPromptPositive;
    done(m_result);
  } else if (name == QLatin1String("no") || name == QLatin1String("closebtn") ||
             name == QLatin1String("confirm")) {
    m_result = kPromptNegative;
    done(m_result);
  }
}

int CMessageDialog::ShowModal() {
  if (Hook()) {
    PromptInfo info;
    info.style = m_style;
    info.caption = m_title->text();
    info.message = m_message->text();
    info.positive = m_positive->text();
    info.negative = m_negative ? m_negative->text() : QString();
    m_result = Hook()(info);
    return m_result;
  }
  m_result = kPromptNegative;
  // Closing the window by its frame counts as the negative answer.
  const int code = ExecModal(*this);
  return code == kPromptPositive ? kPromptPositive : kPromptNegative;
}

int ShowPrompt(QWidget* owner, const QString& caption, const QString& message) {
  CMessageDialog dialog(owner, PromptStyle::kOneButton);
  dialog.SetTexts(caption, message);
  return dialog.ShowModal();
}

int AskConfirmation(QWidget* owner, const QString& caption, const QString& message,
                    const QString& positive, const QString& negative) {
  CMessageDialog dialog(owner, PromptStyle::kTwoButtons);
  dialog.SetTexts(caption, message, positive, negative);
  return dialog.ShowModal();
}

}  // namespace tarsen::ui
