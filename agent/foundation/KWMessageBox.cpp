/*
 * Shows a box with a chosen set of buttons and turns the user's choice into a result code.
 * ShowMessageBox asks the test hook first, then a real QMessageBox if one can be shown, and
 * otherwise prints to standard error. Answers from the hook and the dialog both pass through
 * ResultOf, which checks them against the buttons of the box's kind.
 */
#include "agent/foundation/KWMessageBox.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr int kNoBox = -3;

std::mutex g_hookMutex;
KWMessageBox::AnswerHook g_hook;

// The buttons of each kind, in the order a Windows box shows them.
std::vector<KWMessageBox::Answer> ButtonsOf(int kind) {
  using A = KWMessageBox::Answer;
  switch (kind) {
    case 1:
      return {A::Ok};
    case 2:
      return {A::Ok, A::Cancel};
    case 3:
      return {A::Retry, A::Cancel};
    case 4:
      return {A::Yes, A::No};
    case 5:
      return {A::Yes, A::No, A::Cancel};
    case 6:
      return {A::Abort, A::Retry, A::Ignore};
    case 7:
      return {A::Cancel, A::TryAgain, A::Continue};
    default:
      // An unknown kind has no buttons, so ResultOf gives -3 for it whatever the answer.
      return {};
  }
}

int ResultOf(int buttonsKind, KWMessageBox::Answer answer) {
  std::vector<KWMessageBox::Answer> buttons = ButtonsOf(buttonsKind);
  auto has = [&](KWMessageBox::Answer a) {
    return std::find(buttons.begin(), buttons.end(), a) != buttons.end();
  };
  // Closed is no button and needs translating: kind 2 gives Cancel (1), kind 1 gives OK (5), and
  // kind 4, with only Yes and No, gives -3.
  if (answer == KWMessageBox::Closed) {
    if (has(KWMessageBox::Cancel)) return KWMessageBox::Cancel;
    if (buttons.size() == 1 && buttons[0] == KWMessageBox::Ok) return KWMessageBox::Ok;
    return kNoBox;
  }
  // An answer the box does not offer, such as OK for kind 4, counts as no answer.
  return has(answer) ? static_cast<int>(answer) : kNoBox;
}

bool CanShowDialog() {
  QCoreApplication* app = QCoreApplication::instance();
  // The cast also fails for a null, core-only or widget-less application, so app is not null
  // below.
  if (!qobject_cast<QApplication*>(app)) return false;
  // Widgets exist only on the application's own thread; elsewhere a dialog
  // would abort the process.
  if (QThread::currentThread() != app->thread()) return false;
  const QString platform = QGuiApplication::platformName();
  // These two platforms put nothing on a screen, so a modal dialog would wait for a click no user
  // can make.
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

KWMessageBox::Answer ShowDialog(const KWMessageBox& box) {
  QMessageBox dialog;
  dialog.setWindowTitle(box.Caption());
  dialog.setText(box.Text());
  switch (box.Icon()) {
    case 1:
      dialog.setIcon(QMessageBox::Information);
      break;
    case 2:
    case 3:
      dialog.setIcon(QMessageBox::Warning);
      break;
    case 4:
      dialog.setIcon(QMessageBox::Question);
      break;
    default:
      dialog.setIcon(QMessageBox::NoIcon);
      break;
  }
  struct ButtonChoice {
    KWMessageBox::Answer answer;
    const char* label;
    QMessageBox::ButtonRole role;
  };
  static const ButtonChoice kButtons[] = {{KWMessageBox::Abort, "Abort", QMessageBox::RejectRole},
                                {KWMessageBox::Cancel, "Cancel", QMessageBox::RejectRole},
                                {KWMessageBox::Continue, "Continue", QMessageBox::AcceptRole},
                                {KWMessageBox::Ignore, "Ignore", QMessageBox::AcceptRole},
                                {KWMessageBox::No, "No", QMessageBox::NoRole},
                                {KWMessageBox::Ok, "OK", QMessageBox::AcceptRole},
                                {KWMessageBox::Retry, "Retry", QMessageBox::AcceptRole},
                                {KWMessageBox::TryAgain, "Try Again", QMessageBox::AcceptRole},
                                {KWMessageBox::Yes, "Yes", QMessageBox::YesRole}};
  std::vector<std::pair<QAbstractButton*, KWMessageBox::Answer>> made;
  for (KWMessageBox::Answer a : ButtonsOf(box.Buttons())) {
    for (const ButtonChoice& s : kButtons) {
      if (s.answer != a) continue;
      QPushButton* b = dialog.addButton(QString::fromLatin1(s.label), s.role);
      made.emplace_back(b, a);
      // Esc and the window's close button count as a click on the escape button, so a kind 2 box
      // closed by its frame returns Cancel.
      if (a == KWMessageBox::Cancel || (box.Buttons() == 1 && a == KWMessageBox::Ok))
        dialog.setEscapeButton(b);
    }
  }
  dialog.exec();
  // Buttons added by label have no standard code of their own, so the result of exec() does not
  // tell them apart; the clicked pointer does.
  for (const auto& [button, answer] : made)
    if (dialog.clickedButton() == button) return answer;
  return KWMessageBox::Closed;
}

}  // namespace

void KWMessageBox::SetAnswerHook(AnswerHook hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_hook = std::move(hook);
}

int KWMessageBox::ShowMessageBox() {
  // A box whose buttons were never set ends here: no hook call, no dialog and no output.
  if (m_buttons == 0) return kNoBox;
  AnswerHook hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_hook;
  }
  // The hook comes before the display test, so it works without a display. It runs outside the
  // lock and may replace itself.
  if (hook) return ResultOf(m_buttons, hook(*this));
  if (!CanShowDialog()) {
    std::fprintf(stderr, "%s\n%s\n", m_caption.toLocal8Bit().constData(),
                 m_text.toLocal8Bit().constData());
    std::fflush(stderr);
    return kNoBox;
  }
  return ResultOf(m_buttons, ShowDialog(*this));
}
