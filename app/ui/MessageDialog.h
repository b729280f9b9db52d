// The program's prompts and confirmations: a caption, a message and one or two buttons, from the
// layouts message.ui (one button) and message1.ui (two buttons). The result is 1 for the positive
// answer, 2 for the negative one, the close button or the one-button "confirm".
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "app/ui/SkinLayout.h"

class QAbstractButton;
class QLabel;

namespace tarsen::ui {

enum class PromptStyle { kOneButton, kTwoButtons };

inline constexpr int kPromptPositive = 1;
inline constexpr int kPromptNegative = 2;

// What a prompt shows, as handed to the test hook.
struct PromptInfo {
  PromptStyle style = PromptStyle::kOneButton;
  QString caption;
  QString message;
  QString positive;
  QString negative;
};

class CMessageDialog : public QDialog {
  Q_OBJECT
 public:
  // `layout` overrides the style's layout (e.g. a password prompt's own layout later on).
  CMessageDialog(QWidget* owner, PromptStyle style, const QString& layout = {});

  // Empty texts leave the layout's (or the default) text in place.
  void SetTexts(const QString& caption, const QString& message, const QString& positive = {},
                const QString& negative = {});
  // Shows the prompt modally over its owner and returns 1 or 2.
  int ShowModal();
  int Result() const { return m_result; }
  const CSkinLayout& Skin() const { return *m_skin; }

  // Tests answer prompts through this hook instead of a modal loop: while set, ShowModal returns
  // the hook's answer without showing anything. Pass {} to remove it.
  using PromptHook = std::function<int(const PromptInfo&)>;
  static void SetPromptHook(PromptHook hook);

 private:
  void Notify(const QString& type, const QString& name);

  PromptStyle m_style;
  CSkinLayout* m_skin = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_message = nullptr;
  QAbstractButton* m_positive = nullptr;
  QAbstractButton* m_negative = nullptr;
  int m_result = kPromptNegative;
};

// One-call helpers for the common prompts. Both return 1 or 2.
int ShowPrompt(QWidget* owner, const QString& caption, const QString& message);
int AskConfirmation(QWidget* owner, const QString& caption, const QString& message,
                    const QString& positive, const QString& negative);

}  // namespace tarsen::ui
