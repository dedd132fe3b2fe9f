/*
 * Formats a byte count by scaling it in steps of 1024 and filling the template stored under the
 * resulting exponent. The templates sit in one map for the whole process, guarded by one mutex:
 * the public constructor and the update slot replace it, FormatString reads it. A clone subscribes
 * but leaves the map as it is.
 */
#include "loom/localization/FileSize.h"

#include <QDebug>

#include "loom/varbank/IDataPeer.h"

namespace {

// A function-local static is built on first use, and C++ makes that thread-safe.
QMutex& PostfixMutex() {
  static QMutex mutex;
  return mutex;
}

QVariantMap& Postfixes() {
  static QVariantMap map;
  return map;
}

}  // namespace

VariableIdentifier FileSize::PostfixesId() {
  return VariableIdentifier("postfixes", "Localization\\Formatters\\FileSize");
}

FileSize::FileSize(IDataPeer* p) : Formatter(p) {
  SubscribeOwn();
  // Read before locking: the store may be busy, the map must not wait for it.
  QVariantMap current = peer ? peer->GetValue(PostfixesId()).toMap() : QVariantMap();
  QMutexLocker lock(&PostfixMutex());
  Postfixes() = current;
}

FileSize::FileSize(IDataPeer* p, CloneTag) : Formatter(p) { SubscribeOwn(); }

FileSize::~FileSize() {
  if (peer) peer->Unsubscribe(this);
}

void FileSize::SubscribeOwn() {
  if (peer) peer->Subscribe(PostfixesId(), this, "1UpdatePostfixes(VariableIdentifier, QVariant)");
}

Formatter* FileSize::Clone() const { return new FileSize(peer, CloneTag{}); }

// The inner block releases the mutex before the signal goes out. A directly connected receiver
// that calls FormatString would otherwise block on it, as QMutex is not recursive by default.
void FileSize::UpdatePostfixes(VariableIdentifier, QVariant value) {
  {
    QMutexLocker lock(&PostfixMutex());
    Postfixes() = value.toMap();
  }
  emit FormatterUpdated(provided, QVariant());
}

QString FileSize::FormatString(const QVariant& rawValue) {
  QMutexLocker lock(&PostfixMutex());
  bool ok = false;
  qulonglong v = rawValue.toULongLong(&ok);
  if (!ok) {
    qWarning().noquote() << "FileSize::FormatString(" + rawValue.toString() + ") could not convert input to number.";
    return rawValue.toString();
  }
  double d = double(v);
  int e = 0;
  // 1536 becomes 1.5 with e = 10, so the template "%1 KB" under "10" yields "1.50 KB".
  while (d >= 1024) {
    d = d * (1.0 / 1024);
    e += 10;
  }
  const QVariantMap& map = Postfixes();
  QString pattern = map.value(QString::number(e)).toString();
  if (pattern.isEmpty()) {
    qWarning().noquote() << "FileSize::FormatString(" + QString::number(v) +
                                ") no formatter found for this number. There are " +
                                QString::number(map.size()) + " formatters available.";
    return rawValue.toString();
  }
  // Unscaled values are whole numbers below 1024, so six significant digits print them without
  // decimals: 500 gives "500".
  if (e == 0) return pattern.replace(QLatin1String("%1"), QString::number(d, 'g', 6));
  if (!pattern.contains(QLatin1String("%1"))) return pattern;
  return pattern.replace(QLatin1String("%1"), QString::number(d, 'f', 2));
}

void FileSize::Subscribe(QObject* receiver, const char* slot) {
  if (peer) peer->Subscribe(PostfixesId(), receiver, slot);
}

void FileSize::Unsubscribe(QObject* receiver, const char* slot) {
  if (peer) peer->Unsubscribe(PostfixesId(), receiver, slot);
}
