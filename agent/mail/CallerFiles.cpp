#include "agent/mail/CallerFiles.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "agent/records/StringFile.h"
#include "platform/Utf.h"

namespace mailverbs {

namespace {

// A folder path that opens and creates nothing, for a file whose folder is
// not there: no descriptor -1 ever exists, and nothing can be made below it.
const QByteArray kNowhere = QByteArrayLiteral("/proc/self/fd/-1/");

QByteArray LeafOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.mid(slash + 1);
}

// The caller's path up to its last component, "/" included.
QByteArray FolderPartOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? QByteArray() : path.left(slash + 1);
}

// `text` with each descriptor path a caller's name stands for replaced by
// that name, where the path stands whole (not followed by a digit, so that
// the name of descriptor 1 is not taken in that of 12); a name put in is not
// searched again. A line that names the caller's paths shows them from their
// exact bytes, and the whole line with its control and formatting characters
// escaped (plat::Printable), as the program's lines show names: a newline in
// a name must not forge a log line, nor a byte that is no UTF-8 become U+FFFD.
QString Renamed(const QString& text, const std::vector<std::pair<QString, QByteArray>>& names) {
  struct Piece {
    QString text;
    QByteArray name;
    bool isName = false;
  };
  std::vector<Piece> pieces{{text, {}, false}};
  for (const auto& [work, caller] : names) {
    std::vector<Piece> next;
    for (Piece& piece : pieces) {
      qsizetype from = 0, at = 0;
      while (!piece.isName && (at = piece.text.indexOf(work, at)) >= 0) {
        const qsizetype end = at + work.size();
        if (!work.endsWith(QLatin1Char('/')) && end < piece.text.size() && piece.text[end].isDigit()) {
          at = end;
          continue;
        }
        next.push_back({piece.text.mid(from, at - from), {}, false});
        next.push_back({{}, caller, true});
        from = at = end;
      }
      if (piece.isName) next.push_back(std::move(piece));
      else next.push_back({piece.text.mid(from), {}, false});
    }
    pieces = std::move(next);
  }
  if (pieces.size() == 1) return text;
  std::string line;
  for (const Piece& piece : pieces)
    line += plat::Printable(piece.isName ? piece.name.toStdString() : piece.text.toLocal8Bit().toStdString());
  return QString::fromStdString(line);
}

// Why a name refuses an output, after the caller's path.
constexpr char kNotWrittenInto[] = ": it is not written into";
constexpr char kToNothing[] =
    "is a link that leads to no file: no file is made through a link (make the file it leads to first, or "
    "name the file itself)";

// The rule that refused a walk, after the caller's path, with what to do: the
// words a reader of the same path says.
QString WalkRefused(plat::Refusal why) { return QString::fromStdString(plat::WalkRefusedLine(why)); }

// A caller's path in a line that says why it was refused: its text, or
// where its bytes are no UTF-8, as the log shows it, never with U+FFFD.
QString CallerShown(const QByteArray& path) {
  const std::string bytes = path.toStdString();
  return plat::InvalidUtf8At(bytes) == std::string::npos ? QFile::decodeName(path)
                                                          : QString::fromStdString(plat::Printable(bytes));
}

// What stands at `path`, a link followed: its status, or false.
bool StatusOf(const QString& path, struct stat& st) {
  return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

bool IsRegularFile(const QString& path) {
  struct stat st {};
  return StatusOf(path, st) && S_ISREG(st.st_mode);
}

bool IsFileWithContent(const QString& path) {
  struct stat st {};
  return StatusOf(path, st) && S_ISREG(st.st_mode) && st.st_size > 0;
}

NameMark::NameMark(const QString& path) : m_path(QFile::encodeName(path)) {
  struct stat st {};
  m_there = ::lstat(m_path.constData(), &st) == 0;
  m_device = st.st_dev;
  m_inode = st.st_ino;
}

bool NameMark::Replaced() const {
  struct stat st {};
  if (::lstat(m_path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The file replaced was let go only once the new one stood under the name:
  // the two cannot share a number.
  return !m_there || st.st_dev != m_device || st.st_ino != m_inode;
}

CallerNames::CallerNames()
    : m_names(std::make_shared<std::vector<std::pair<QString, QByteArray>>>()), m_previous(KWGetLogSink()) {
  KWSetLogSink([names = m_names, previous = m_previous](int level, uint32_t category, uint32_t tag,
                                                         const QString& text) {
    if (previous) previous(level, category, tag, Renamed(text, *names));
  });
}

CallerNames::~CallerNames() { KWSetLogSink(m_previous); }

void CallerNames::Add(const QString& work, const QByteArray& caller) { m_names->emplace_back(work, caller); }

CallerInput::CallerInput(const QByteArray& path) : m_work(kNowhere + LeafOf(path)) {
  m_names.Add(QFile::decodeName(m_work), path);
  m_names.Add(QFile::decodeName(kNowhere), FolderPartOf(path));
  plat::PathWalk how = plat::PathWalk::kMissing;
  // Non-blocking: a FIFO under the name must not hold the operation; it is
  // no file to read anyway.
  plat::Refusal why = plat::Refusal::kNone;
  plat::UniqueFd file = plat::OpenOwnedFile(path.toStdString(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, how, &why);
  m_refused = how == plat::PathWalk::kRefused;
  if (m_refused) m_why = CallerShown(path) + QLatin1Char(' ') + WalkRefused(why);
  struct stat st {};
  if (!file.Valid() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  m_file = std::move(file);
  // Opening a descriptor's name under /proc opens the file it holds again,
  // whatever has become of the caller's name since.
  m_work = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(m_file.Get());
  m_names.Add(QFile::decodeName(m_work), path);
}

CallerOutput::CallerOutput(const QByteArray& path, bool list) {
  m_leaf = LeafOf(path);
  m_work = kNowhere + m_leaf;
  m_names.Add(QFile::decodeName(m_work), path);
  m_names.Add(QFile::decodeName(kNowhere), FolderPartOf(path));
  if (m_leaf.isEmpty() || m_leaf == "." || m_leaf == "..") return;
  plat::PathWalk how = plat::PathWalk::kMissing;
  plat::Refusal why = plat::Refusal::kNone;
  std::string leaf;
  plat::UniqueFd folder = plat::OpenOwnedParent(path.toStdString(), leaf, how, &why, &m_bounds);
  if (how == plat::PathWalk::kMissing && list && plat::InvalidUtf8At(path.toStdString()) == std::string::npos) {
    // A list's missing folders are made, never through a link (nor where
    // the path is no UTF-8: its text would name other folders).
    const QByteArray absolute = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    folder = plat::RootedFolder(std::string()).OpenFolder(absolute.toStdString(), true, how, &why);
    // A folder just made holds nothing of another user's yet.
    m_bounds = plat::WalkBounds{};
  }
  m_refused = how == plat::PathWalk::kRefused;
  if (m_refused) m_why = CallerShown(path) + QLatin1Char(' ') + WalkRefused(why);
  if (!folder.Valid() || how != plat::PathWalk::kFound) return;
  m_folder = std::move(folder);
  for (const QByteArray& name : {m_leaf, m_leaf + ".idx"}) {
    // A list reached through a link is the file it leads to, whose own
    // files stand beside it: a file beside the link is none of the list's.
    if (name != m_leaf && (!list || !m_reachedNames.empty())) break;
    if (!CheckName(name, list)) {
      m_refused = true;
      m_why = CallerShown(FolderPartOf(path) + name) + QLatin1Char(' ') +
              (m_why.isEmpty() ? QStringLiteral("cannot be looked at") : m_why);
      return;
    }
  }
  const QByteArray at = QByteArray::fromStdString(plat::AtPath(m_folder.Get()));
  m_work = at + m_leaf;
  // The names whose link was followed are opened through what the rule reached.
  for (size_t i = 0; i < m_reachedNames.size(); ++i) {
    m_reachedNames[i] = QFile::decodeName(at) + m_reachedNames[i];
    StringFile::ReachThrough(m_reachedNames[i], m_reached[i].Get(), m_reachedIn[i].Get(), m_reachedLinks[i]);
  }
  // A list's own files (its lock, its index, its journal, a compaction's)
  // stand beside the file a link at its name leads to: the log names them
  // there, before the caller's folder takes the place of the descriptor's.
  const QString work = QFile::decodeName(m_work);
  const QString files = list ? StringFile::FilesAt(work) : QString();
  if (!files.isEmpty() && files != work)
    for (const char* suffix : {".lck", ".idx", ".compact"})
      m_names.Add(work + QLatin1String(suffix), QFile::encodeName(files) + suffix);
  m_names.Add(work, path);
  m_names.Add(QFile::decodeName(at), FolderPartOf(path));
}

// What stands under `name` in the caller's folder. In a folder another user
// may write, a file there is written (as a list writes it, in place) only by
// plat::MayWriteIn: ours or the folder owner's, with no other name. A link is
// followed by the rule a reader's walk of the same name follows it by
// (plat::FollowNameLink, going on from the walk to the folder): the link
// judged in its folder, its target walked from there, absolute or relative,
// each link on the way judged and counted for whose name it is, and another
// user's link followed only where that user could reach and write the file
// it leads to. Root's own link to another user's link is that user's name
// (plat::LastLink), and a list's files are made beside it only where that
// user could make them. It must lead to a file, which a list then writes by
// the folder's rule. A FIFO, a socket or a device is no file to write. A
// folder, or nothing, is left to the operation.
bool CallerOutput::CheckName(const QByteArray& name, bool list) {
  struct stat folder {}, st {};
  if (::fstat(m_folder.Get(), &folder) != 0) return false;
  // The name is looked at once: a link's owner and its target are read from
  // the link this look found, never from what stands under the name later.
  const plat::UniqueFd named(::openat(m_folder.Get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!named.Valid() || ::fstat(named.Get(), &st) != 0 || S_ISDIR(st.st_mode)) return true;
  if (S_ISREG(st.st_mode)) {
    const plat::Refusal refusal = list ? plat::WriteRefusal(folder, st) : plat::Refusal::kNone;
    if (refusal == plat::Refusal::kNone) return true;
    m_why = QStringLiteral("is ") + QString::fromLatin1(plat::RefusalWords(refusal)) +
            QString::fromLatin1(kNotWrittenInto);
    return false;
  }
  if (!S_ISLNK(st.st_mode)) {
    m_why = QStringLiteral("is not a regular file");
    return false;
  }
  plat::PathWalk how = plat::PathWalk::kMissing;
  plat::Refusal why = plat::Refusal::kNone;
  plat::UniqueFd reachedIn;
  // Whose name this is: that link's owner, or another user's link further
  // on its way.
  plat::LastLink chain;
  plat::UniqueFd reached =
      plat::FollowNameLink(m_folder.Get(), named.Get(), st, how, &reachedIn, &why, &chain, m_bounds);
  if (how == plat::PathWalk::kRefused) {
    m_why = WalkRefused(why);
    return false;
  }
  struct stat file {};
  if (!reached.Valid() || ::fstat(reached.Get(), &file) != 0 || !S_ISREG(file.st_mode)) {
    m_why = reached.Valid() ? QStringLiteral("is a link that leads to no regular file") : QString::fromLatin1(kToNothing);
    return false;
  }
  if (const plat::Refusal refusal = list ? plat::WriteRefusal(folder, file) : plat::Refusal::kNone;
      refusal != plat::Refusal::kNone) {
    m_why = QStringLiteral("is a link to ") + QString::fromLatin1(plat::RefusalWords(refusal)) +
            QString::fromLatin1(kNotWrittenInto);
    return false;
  }
  m_why.clear();
  m_reached.push_back(std::move(reached));
  m_reachedIn.push_back(std::move(reachedIn));
  m_reachedLinks.push_back(std::move(chain));
  m_reachedNames.push_back(QFile::decodeName(name));
  return true;
}

CallerOutput::~CallerOutput() {
  for (const QString& name : m_reachedNames)
    if (name.startsWith(QLatin1Char('/'))) StringFile::Unreach(name);
}

bool CallerOutput::Exists() const {
  struct stat st {};
  return m_folder.Valid() && ::fstatat(m_folder.Get(), m_leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace mailverbs
