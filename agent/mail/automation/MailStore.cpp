/*
 * Reads and writes the settings, property files and messages of an on-disk mail store. Settings
 * live in the current user's registry; file access splits a path into a folder, opened first, and
 * a name looked up in it. Property text turns into a Props object and back, with values escaped so
 * that each stays on one line. ParseMessage works on bytes alone and touches no file. The atomic
 * store generation is shared by the whole process, so a listing can be checked for age by
 * comparing numbers.
 */
#include "agent/mail/automation/MailStore.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <atomic>
#include <string>
#include <vector>

#include "agent/mail/automation/StoreCommon.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "platform/WholeFile.h"

#include <cerrno>
#include <fcntl.h>

namespace ax {
namespace {

const char kStoreKey[] = "Software\\Norvane\\MailStore";

// A missing key, a missing value and a value that is no string all give a null QString, so callers
// cannot tell these cases apart. Zero bytes at the end are dropped because registry strings may be
// stored with their terminator.
QString ReadText(plat::RegRoot root, const char* subKey, const char* value) {
  plat::RegKey key;
  if (plat::RegKey::Open(root, subKey, plat::kKeyRead, key) != plat::kSuccess) return QString();
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.QueryValue(value, &type, &data) != plat::kSuccess) return QString();
  if (type != plat::kRegSz && type != plat::kRegExpandSz) return QString();
  while (!data.empty() && data.back() == 0) data.pop_back();
  return QString::fromUtf8(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

// A value is one line: the backslash, the line feed and the carriage return
// (which a reader takes for the end of a "\r\n" line) are written escaped.
QString Escape(const QString& v) {
  // The backslash must be replaced first: otherwise the backslashes added for line breaks would be
  // doubled too, and "\n" would read back as a backslash and an "n".
  QString out = v;
  return out.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
      .replace(QLatin1Char('\n'), QLatin1String("\\n"))
      .replace(QLatin1Char('\r'), QLatin1String("\\r"));
}

// Reads left to right in one pass, so an escaped backslash followed by "n" stays those two
// characters and is not taken for a line feed. An unknown escape gives the character after the
// backslash.
QString Unescape(const QString& v) {
  QString out;
  out.reserve(v.size());
  for (qsizetype i = 0; i < v.size(); ++i) {
    if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) {
      ++i;
      if (v[i] == QLatin1Char('n'))
        out += QLatin1Char('\n');
      else if (v[i] == QLatin1Char('r'))
        out += QLatin1Char('\r');
      else
        out += v[i];
    } else {
      // A lone backslash at the very end also lands here and is kept.
      out += v[i];
    }
  }
  return out;
}

// RFC 2047 encoded words ("=?UTF-8?B?...?=", "=?ISO-8859-1?Q?...?=").
QString DecodeWords(const QString& text) {
  static const QRegularExpression word(QStringLiteral("=\\?([^?]+)\\?([BbQq])\\?([^?]*)\\?="));
  QString out;
  qsizetype last = 0;
  bool previousWasWord = false;
  auto it = word.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    // Text between words is kept unless it is blank and stands between two words: two encoded
    // words "a" and "b" parted by a space give "ab", while "x" before a word keeps its space.
    const QString between = text.mid(last, m.capturedStart() - last);
    // White space between two encoded words is not part of the text.
    if (!(previousWasWord && between.trimmed().isEmpty())) out += between;
    QByteArray raw = m.captured(3).toLatin1();
    QByteArray bytes;
    if (m.captured(2).toUpper() == QLatin1String("B")) {
      bytes = QByteArray::fromBase64(raw);
    } else {
      // In Q encoding an underscore means a space. It is replaced before the hex codes are
      // decoded, so that "a_b=5Fc" gives "a b_c" with its real underscore intact.
      raw.replace('_', ' ');
      bytes = QByteArray::fromPercentEncoding(raw, '=');
    }
    // An unknown character set falls back to Latin-1, which maps every byte to some character, so
    // the word is still shown.
    QStringDecoder decoder(m.captured(1).toLatin1().constData());
    out += decoder.isValid() ? QString(decoder(bytes)) : QString::fromLatin1(bytes);
    last = m.capturedEnd();
    previousWasWord = true;
  }
  out += text.mid(last);
  return out;
}

}  // namespace

QString MailStoreRoot() { return ReadText(plat::RegRoot::CurrentUser, kStoreKey, "Root"); }

bool SetMailStoreRoot(const QString& path) {
  plat::RegKey key;
  if (plat::RegKey::Create(plat::RegRoot::CurrentUser, kStoreKey, plat::kKeyAllAccess, key) != plat::kSuccess)
    return false;
  // The size passed counts no terminating zero; ReadText accepts the value with or without one.
  const QByteArray bytes = path.toUtf8();
  return key.SetValue("Root", plat::kRegSz, bytes.constData(), static_cast<size_t>(bytes.size())) ==
         plat::kSuccess;
}

QString OEStoreRoot() { return ReadText(plat::RegRoot::CurrentUser, kStoreKey, "OERoot"); }

bool SetOEStoreRoot(const QString& path) {
  plat::RegKey key;
  if (plat::RegKey::Create(plat::RegRoot::CurrentUser, kStoreKey, plat::kKeyAllAccess, key) != plat::kSuccess)
    return false;
  const QByteArray bytes = path.toUtf8();
  return key.SetValue("OERoot", plat::kRegSz, bytes.constData(), static_cast<size_t>(bytes.size())) ==
         plat::kSuccess;
}

namespace {

// The file at a path, in its folder opened alone.
store::Dir FolderOf(const QString& path, QString* name) {
  // "a/b.eml" gives folder "a" and name "b.eml", "/b.eml" gives folder "/", and "b.eml" gives ".".
  // Without a slash the index is -1, so the name starts at 0 and is the whole path.
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  *name = path.mid(slash + 1);
  return store::OpenFolderAlone(slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash));
}

// Reads the file anew on each call. A missing key and text that is no unsigned number both give 0.
uint32_t PropNumber(const QString& path, const char* key) {
  return ReadProps(path).Get(QString::fromLatin1(key)).toUInt();
}

}  // namespace

bool StoreFolderId(const QString& storeRoot, const QString& dir, uint32_t* id) {
  store::FolderTable table(QFileInfo(storeRoot).absoluteFilePath());
  return store::StoreFolderId(table, table.Open(QFileInfo(dir).absoluteFilePath()), id);
}

int SpecialFolderType(const QString& dir) {
  return ReadProps(dir + QStringLiteral("/.folder")).Get(QStringLiteral("SpecialFolder")).toInt();
}

uint32_t StoreItemId(const QString& file) {
  // Takes the digits before the first dot as decimal: "0012.eml" and "0012.eml.props" both give
  // 12, "draft.eml" gives 0, as does a number too large for 32 bits.
  return QFileInfo(file).fileName().section(QLatin1Char('.'), 0, 0).toUInt();
}

uint32_t MessageState(const QString& file) { return PropNumber(file + QLatin1String(".props"), "State"); }
uint32_t MessageFlags(const QString& file) { return PropNumber(file + QLatin1String(".props"), "Flags"); }

QString OutlookMajorVersion() {
  const QString curVer = ReadText(plat::RegRoot::ClassesRoot, "Outlook.Application\\CurVer", "");
  const QStringList parts = curVer.split(QLatin1Char('.'));
  // The number must be the third of exactly three parts. It is checked to be an integer but
  // returned as the text it was.
  if (parts.size() != 3) return QString();
  bool ok = false;
  parts[2].toInt(&ok);
  return ok ? parts[2] : QString();
}

// m_keys and m_values run in parallel: the index found here is valid in both, so each change must
// keep them the same length.
int Props::IndexOf(const QString& key) const {
  for (qsizetype i = 0; i < m_keys.size(); ++i)
    if (m_keys[i].compare(key, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return -1;
}

// The found flag tells a key with an empty value from an absent one; both return empty text.
QString Props::Get(const QString& key, bool* found) const {
  const int i = IndexOf(key);
  if (found) *found = i >= 0;
  return i >= 0 ? m_values[i] : QString();
}

bool Props::Has(const QString& key) const { return IndexOf(key) >= 0; }

// An existing key keeps its place and its first spelling: after "NAME=a" and then "Name=b" there
// is one entry, "NAME" with value "b". A duplicate in a file thus resolves to the last line.
void Props::Set(const QString& key, const QString& value) {
  const int i = IndexOf(key);
  if (i >= 0) {
    m_values[i] = value;
  } else {
    m_keys.append(key);
    m_values.append(value);
  }
}

// Only values are escaped. A key must hold no "=" or line break and must not start with "#", or
// FromBytes would read it differently.
QByteArray Props::ToBytes() const {
  QString text;
  for (qsizetype i = 0; i < m_keys.size(); ++i) text += m_keys[i] + QLatin1Char('=') + Escape(m_values[i]) + QLatin1Char('\n');
  return text.toUtf8();
}

Props Props::FromBytes(const QByteArray& bytes) {
  Props p;
  for (const QString& raw : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
    QString line = raw;
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    // The first "=" divides the line, so "a=b=c" is key "a" with value "b=c". Lines without a key
    // are skipped. Blanks around the key are dropped, those of the value are kept.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0) continue;
    p.Set(line.left(eq).trimmed(), Unescape(line.mid(eq + 1)));
  }
  return p;
}

Props ReadProps(const QString& path) {
  QString name;
  Props props;
  store::ReadPropsFile(FolderOf(path, &name), name, &props);
  return props;
}

namespace {
std::atomic<uint64_t> g_storeGeneration{1};
}  // namespace

uint64_t StoreGeneration() { return g_storeGeneration.load(); }
void BumpStoreGeneration() { g_storeGeneration.fetch_add(1); }

bool WriteFileAtomic(const QString& path, const QByteArray& bytes) {
  QString name;
  return store::WriteStoreFile(FolderOf(path, &name), name, bytes);
}

bool WriteFileReplacing(const QString& path, const QByteArray& bytes) {
  // A file of the caller's is made anew, as any file it names: it takes no
  // mode from what stood under the name.
  plat::WholeFileOptions options;
  options.keepMode = false;
  const bool ok = plat::WriteWholeFile(QFile::encodeName(path).toStdString(),
                                       std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), options);
  // EIO stands in when errno is 0, since a recorded 0 would mean that the write succeeded.
  SetStoreError(ok ? 0 : (errno != 0 ? errno : EIO));
  return ok;
}

MessageInfo ParseMessage(const QByteArray& bytes) {
  MessageInfo info;
  // The message is walked line by line in place: a large message costs no
  // copy of its lines.
  qsizetype at = 0;
  // Each line points into the message's own bytes, so it must not outlive them. A carriage return
  // before the line feed is cut off, which lets a "\r\n" line count as empty and end the headers.
  auto nextLine = [&bytes, &at](QByteArray* line) {
    if (at >= bytes.size()) return false;
    qsizetype end = bytes.indexOf('\n', at);
    if (end < 0) end = bytes.size();
    qsizetype length = end - at;
    if (length > 0 && bytes[at + length - 1] == '\r') --length;
    *line = QByteArray::fromRawData(bytes.constData() + at, length);
    // After a last line without a line feed this passes the end by one, which the size test at the
    // top also catches.
    at = end + 1;
    return true;
  };
  // Headers end at the first empty line; continuation lines start with blanks.
  QList<QPair<QString, QString>> headers;
  QByteArray line;
  while (nextLine(&line)) {
    if (line.isEmpty()) break;
    if ((line[0] == ' ' || line[0] == '\t') && !headers.isEmpty()) {
      headers.last().second += QLatin1Char(' ') + QString::fromUtf8(line.trimmed());
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    headers.append({QString::fromLatin1(line.left(colon)).trimmed().toLower(),
                    QString::fromUtf8(line.mid(colon + 1)).trimmed()});
  }
  // Values are decoded only now, after folded lines were joined, so encoded words on neighbouring
  // lines meet as neighbours. Of repeated headers the last one wins.
  for (const auto& [name, value] : headers) {
    if (name == QLatin1String("subject")) {
      info.subject = DecodeWords(value);
    } else if (name == QLatin1String("date")) {
      info.sentOn = QDateTime::fromString(value, Qt::RFC2822Date);
    } else if (name == QLatin1String("from")) {
      const QString from = DecodeWords(value);
      const qsizetype lt = from.indexOf(QLatin1Char('<'));
      if (lt >= 0) {
        info.senderAddress = from.mid(lt + 1).section(QLatin1Char('>'), 0, 0).trimmed();
        QString display = from.left(lt).trimmed();
        // The size test keeps a single quote mark from counting as both the opening and the
        // closing one.
        if (display.size() >= 2 && display.startsWith(QLatin1Char('"')) && display.endsWith(QLatin1Char('"')))
          display = display.mid(1, display.size() - 2);
        info.senderName = display.isEmpty() ? info.senderAddress : display;
      } else {
        info.senderAddress = from;
        info.senderName = from;
      }
    }
  }
  static const QRegularExpression attachment(QStringLiteral("^content-disposition:\\s*attachment"),
                                             QRegularExpression::CaseInsensitiveOption);
  static const QByteArray kMark("content-disposition:");
  // Goes on where the headers ended, so a disposition in the message's own header is not counted,
  // only lines after it.
  while (nextLine(&line)) {
    // Only a line that starts so can match: the others cost no text.
    if (line.size() < kMark.size() || qstrnicmp(line.constData(), kMark.constData(), kMark.size()) != 0) continue;
    if (attachment.match(QString::fromLatin1(line)).hasMatch()) ++info.attachments;
  }
  return info;
}

}  // namespace ax
