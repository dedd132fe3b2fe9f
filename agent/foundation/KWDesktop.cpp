#include "agent/foundation/KWDesktop.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#include "agent/foundation/KWLog.h"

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
  // The argument list reaches the handler as one argument, never through a shell.
  if (!QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)})) {
    KWLog(3, 2048, QStringLiteral("OpenWithShell() > no handler for ") +
                       url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
  }
}
