// The end of the user's session: the core answers the session manager's
// question itself, as a message handled before the application would start its
// own commit step for it.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QStringList>
#include <memory>

#include "loom/control/ControlCore.h"

namespace {

QStringList g_lines;

TEST(SessionEnd, TheQueryIsAnsweredYesBeforeTheCommitStep) {
  int argc = 1;
  char name[] = "session_end_test";
  char* argv[] = {name, nullptr};
  auto core = std::make_unique<ControlCore>(StartupSettings(), argc, argv, nullptr,
                                            QHash<int, ProductConfiguration*>(), nullptr, nullptr);
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { g_lines << text; });

  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  ASSERT_NE(dispatcher, nullptr);
  NativeWindowMessage query;
  query.message = kQueryEndSession;
  qintptr result = 0;
  EXPECT_TRUE(dispatcher->filterNativeEvent("windows_generic_MSG", &query, &result));
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(g_lines.contains("ControlCore::winEventFilter(), WM_QUERYENDSESSION")) << g_lines.join('\n').toStdString();

  // Every other message passes on to the application.
  NativeWindowMessage other;
  other.message = 0x0016;  // the end itself
  result = 0;
  EXPECT_FALSE(dispatcher->filterNativeEvent("windows_generic_MSG", &other, &result));
  EXPECT_FALSE(dispatcher->filterNativeEvent("xcb_generic_event_t", &query, &result));
  EXPECT_EQ(result, 0);
  qInstallMessageHandler(previous);
}

}  // namespace
