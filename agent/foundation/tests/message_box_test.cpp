#include <gtest/gtest.h>

#include <QApplication>

#include "agent/foundation/KWMessageBox.h"

namespace {

int Show(int buttons, KWMessageBox::Answer answer, int icon = 0) {
  KWMessageBox::SetAnswerHook([answer](const KWMessageBox&) { return answer; });
  KWMessageBox box;
  box.SetButtons(buttons);
  box.SetIcon(icon);
  int result = box.ShowMessageBox();
  KWMessageBox::SetAnswerHook(nullptr);
  return result;
}

}  // namespace

TEST(MessageBox, ScriptedAnswersGiveTheResultCodes) {
  using A = KWMessageBox;
  struct Case {
    int buttons;
    KWMessageBox::Answer answer;
    int result;
  } cases[] = {
      {1, A::Ok, 5},
      {2, A::Ok, 5},
      {2, A::Cancel, 1},
      {3, A::Retry, 6},
      {3, A::Cancel, 1},
      {4, A::Yes, 8},
      {4, A::No, 4},
      {5, A::Cancel, 1},
      {6, A::Abort, 0},
      {6, A::Ignore, 3},
      {7, A::TryAgain, 7},
      {7, A::Continue, 2},
      {7, A::Cancel, 1},
      // The close button: Cancel where the box has one, OK for a lone OK.
      {2, A::Closed, 1},
      {1, A::Closed, 5},
      {5, A::Closed, 1},
      {4, A::Closed, -3},
      {6, A::Closed, -3},
      // A button the box does not have was not pressed.
      {4, A::Ok, -3},
      // Kind 0 shows nothing, whatever the icon.
      {0, A::Ok, -3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(c.buttons, c.answer, 3), c.result) << c.buttons << " " << c.answer;
}

TEST(MessageBox, HookSeesTheBox) {
  KWMessageBox seen;
  KWMessageBox::SetAnswerHook([&seen](const KWMessageBox& box) {
    seen = box;
    return KWMessageBox::Ok;
  });
  KWMessageBox box;
  box.SetCaption("Invalid Core configuration.");
  box.SetText("detail");
  box.SetIcon(3);
  box.SetButtons(1);
  EXPECT_EQ(box.ShowMessageBox(), 5);
  KWMessageBox::SetAnswerHook(nullptr);
  EXPECT_EQ(seen.Caption(), "Invalid Core configuration.");
  EXPECT_EQ(seen.Text(), "detail");
  EXPECT_EQ(seen.Icon(), 3);
}

TEST(MessageBox, WithoutADisplayTheTextGoesToStandardError) {
  // A widget application on the offscreen platform has no display to show on;
  // a core application has no widgets at all. Both answer -3 without waiting.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  KWMessageBox box;
  box.SetCaption("Invalid Core configuration.");
  box.SetText("CoreConf.ini: missing APP_NAME");
  box.SetButtons(1);
  box.SetIcon(3);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(box.ShowMessageBox(), -3);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Invalid Core configuration.\nCoreConf.ini: missing APP_NAME\n");
}
