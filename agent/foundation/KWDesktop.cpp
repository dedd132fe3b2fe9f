#include "agent/foundation/KWDesktop.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QUrl>
#include <mutex>
#include <string>
#include <thread>

#include "agent/foundation/KWLog.h"
#include "platform/Process.h"

namespace {
std::mutex g_handlerMutex;
std::string g_handler = "xdg-open";
}  // namespace

void SetUrlHandlerProgram(const std::string& program) {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  g_handler = program;
}

int CopyToClipboard(const QString& text) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  QClipboard* clipboard = app ? QGuiApplication::clipboard() : nullptr;
  if (!clipboard) return 0;
  QByteArray bytes;
  bytes.reserve(text.size());
  for (QChar c : text) bytes.append(static_cast<char>(c.unicode() & 0xFF));
  clipboard->setText(QString::fromLatin1(bytes));
  return 1;
}

void OpenWithShell(const QString& address) {
  if (address.isEmpty()) return;
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  // A path or any other scheme would let whoever supplies the text start a program
  // or open a local file; only web addresses are handed on.
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || url.isRelative() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    KWLogError(QStringLiteral("OpenWithShell() > refused address ") +
               url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    return;
  }
  // The address reaches the handler as one argument, never through a shell.
  plat::StartOptions options;
  options.newSession = true;
  std::string program;
  {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    program = g_handler;
  }
  plat::Process handler;
  if (plat::Process::Start({program, url.toString(QUrl::FullyEncoded).toStdString()}, options,
                           handler) != plat::kSuccess) {
    KWLog(3, 2048, 0, QStringLiteral("OpenWithShell() > no handler for ") +
                       url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    return;
  }
  // The handler may stay as long as the page it opened; it is waited for aside
  // so that it leaves no zombie and the caller goes on at once.
  std::thread([handler = std::move(handler)]() mutable { handler.Wait(-1); }).detach();
}
