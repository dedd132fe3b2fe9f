#pragma once
// One modal message box and the user's choice as a small result code (the
// buttons in alphabetical order: Abort 0, Cancel 1, Continue 2, Ignore 3, No 4,
// OK 5, Retry 6, Try again 7, Yes 8; anything else -3).
//
// The agent runs a Qt core application and may have no display. A real dialog
// is shown only when the process runs a widget application on a real display;
// otherwise the caption and the text go to standard error and the result is -3.
#include <QString>
#include <functional>

class KWMessageBox {
 public:
  // The buttons a user can press, valued as the result codes they give.
  enum Answer {
    Abort = 0,
    Cancel = 1,
    Continue = 2,
    Ignore = 3,
    No = 4,
    Ok = 5,
    Retry = 6,
    TryAgain = 7,
    Yes = 8,
    // The window's close button: the box's Cancel when it has one,
    // OK for a lone OK, nothing otherwise.
    Closed = 100
  };

  KWMessageBox() = default;
  ~KWMessageBox() = default;

  void SetText(const QString& text) { m_text = text; }
  void SetCaption(const QString& caption) { m_caption = caption; }
  void SetIcon(int kind) { m_icon = kind; }
  void SetButtons(int kind) { m_buttons = kind; }

  const QString& Text() const { return m_text; }
  const QString& Caption() const { return m_caption; }
  int Icon() const { return m_icon; }
  int Buttons() const { return m_buttons; }

  int ShowMessageBox();

  // For tests: answers every box in place of a user (an empty function
  // restores the dialog). The box's buttons still decide the result.
  using AnswerHook = std::function<Answer(const KWMessageBox& box)>;
  static void SetAnswerHook(AnswerHook hook);

 private:
  QString m_text;
  QString m_caption;
  int m_icon = 0;
  int m_buttons = 0;
};
