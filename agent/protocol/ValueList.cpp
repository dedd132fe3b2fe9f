/*
 * Keeps keys and values in two parallel lists and turns them into key=value text and back. Save
 * escapes and joins the pairs, encrypts them if asked and replaces the file; Load reads, decrypts
 * if asked, parses and merges through Set. One non-recursive mutex guards both lists, so no method
 * may call another locking method while holding it.
 */
#include "agent/protocol/ValueList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <chrono>
#include <thread>

#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWText.h"
#include "agent/protocol/CryptBuffer.h"

namespace {

constexpr int kOpenAttempts = 3;

// Doubles both separators inside a text: key "a=b" with value "c" becomes a==b=c, where the single
// sign divides the pair.
QString Escape(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('='), QLatin1String("=="));
  out.replace(QLatin1Char('\n'), QLatin1String("\n\n"));
  return out;
}

// Owner-only files are created with those permissions; others with the process default.
bool OpenWithRetries(QFile& file, QIODevice::OpenMode mode, bool ownerOnly) {
  const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    if (ownerOnly ? file.open(mode, permissions) : file.open(mode)) {
      if (ownerOnly) file.setPermissions(permissions);
      return true;
    }
    // No pause follows the last attempt, so a complete failure waits 2 x 100 ms.
    if (attempt < kOpenAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The key=value pairs of a file's text, in their order.
QList<QPair<QString, QString>> ParsePairs(const QString& text) {
  QList<QPair<QString, QString>> pairs;
  for (QString line : SplitList(text, '\n')) {
    TrimLineEnds(line);
    const QStringList pieces = SplitList(line, '=');
    // A line that does not give exactly two pieces is dropped silently, and the rest still load.
    if (pieces.size() == 2) pairs.append({pieces.at(0), pieces.at(1)});
  }
  return pairs;
}

}  // namespace

bool ValueList::RoundTrips(const QString& key, const QString& value) {
  // Runs the pair through the same escaping and parsing as Save and Load, without touching a file.
  const auto pairs = ParsePairs(Escape(key) + QLatin1Char('=') + Escape(value) + QLatin1Char('\n'));
  return pairs.size() == 1 && pairs.at(0).first == key && pairs.at(0).second == value;
}

ValueList::ValueList(const QString& path) : m_path(path) {}

void ValueList::SetFileName(const QString& path) { m_path = path; }

QString ValueList::FileName() const { return m_path; }

bool ValueList::Contains(const QString& key) const {
  QMutexLocker lock(&m_mutex);
  return m_keys.contains(key);
}

QString ValueList::Get(const QString& key) const {
  QMutexLocker lock(&m_mutex);
  const qsizetype at = m_keys.indexOf(key);
  return at >= 0 ? m_values.at(at) : QString();
}

void ValueList::Set(const QString& key, const QString& value) {
  QMutexLocker lock(&m_mutex);
  const qsizetype at = m_keys.indexOf(key);
  if (at >= 0) {
    // Replacing in place keeps the entry's position, and so the order of lines in the saved file.
    m_values[at] = value;
    return;
  }
  m_keys.append(key);
  m_values.append(value);
}

// The reference points into m_values, so use it before the next call that adds or removes entries.
QString& ValueList::Value(const QString& key) {
  QMutexLocker lock(&m_mutex);
  const qsizetype at = m_keys.indexOf(key);
  if (at >= 0) return m_values[at];
  m_keys.append(key);
  m_values.append(QString());
  return m_values.last();
}

void ValueList::Remove(const QString& key) {
  QMutexLocker lock(&m_mutex);
  const qsizetype at = m_keys.indexOf(key);
  if (at < 0) return;
  // Both lists must lose the same index, or every later key would pair with the wrong value.
  m_keys.removeAt(at);
  m_values.removeAt(at);
}

QStringList ValueList::Keys() const {
  QMutexLocker lock(&m_mutex);
  return m_keys;
}

void ValueList::Clear() {
  QMutexLocker lock(&m_mutex);
  m_keys.clear();
  m_values.clear();
}

bool ValueList::Save(bool encrypt, int cryptVersion) {
  bool opened = false;
  bool ok = false;
  {
    QMutexLocker lock(&m_mutex);
    const QString folder = DirectoryOfPath(m_path);
    if (!folder.isEmpty()) QDir().mkpath(folder);

    QString text;
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
      text += Escape(m_keys.at(i)) + QLatin1Char('=') + Escape(m_values.at(i)) + QLatin1Char('\n');
    }

    QByteArray bytes;
    if (encrypt) {
      uint8_t* buffer = nullptr;
      uint32_t length = 0;
      CryptString(text, &buffer, &length, cryptVersion);
      // QByteArray copies the bytes, so the buffer can be freed straight after.
      bytes = QByteArray(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(length));
      delete[] buffer;
    } else {
      bytes = text.toUtf8();
    }
    // An encrypted list holds secrets: only its owner may read it.
    ok = KWReplaceFile(m_path, bytes, encrypt, kOpenAttempts, &opened);
  }
  // Logged once the lock is released. A failure after the file was opened gives only the false
  // result.
  if (!opened) KWLog(2, 1, 0, QStringLiteral("ValueList ") + m_path + QStringLiteral(" cannot open for writing"));
  return ok;
}

bool ValueList::Load(bool decrypt, bool latin1) {
  // A missing file fails at once, without the waits between open attempts.
  if (!QFileInfo(m_path).isFile()) return false;
  QByteArray bytes;
  {
    // Held for the read only, since Set takes the same lock for each pair below.
    QMutexLocker lock(&m_mutex);
    QFile file(m_path);
    if (!OpenWithRetries(file, QIODevice::ReadOnly, false)) return false;
    bytes = file.readAll();
  }

  QString text;
  if (decrypt) {
    text = DeCryptString(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint32_t>(bytes.size()));
    // Text that decrypts to nothing counts as failure, and the list stays as it was.
    if (text.isEmpty()) return false;
  } else {
    // Plain text ends at the first zero byte: "a=1\n\0xyz" is cut to its first 4 bytes.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    text = latin1 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
  }

  // For repeated keys the last line wins but the first position stays: k=1 then k=2 leaves one k
  // with 2.
  for (const auto& pair : ParsePairs(text)) Set(pair.first, pair.second);
  return true;
}
