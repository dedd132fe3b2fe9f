#pragma once
// The files a command or a verb takes by name from whoever asked for them.
// The agent may run as root while that name passes through folders and links
// of another user, so a name is walked the way plat::OpenOwnedPath walks a
// caller's path: another user's link is followed only where that user could
// reach and write what it leads to. The operation is then handed a path that can only reach what the
// walk checked (a descriptor's name under /proc), and its log lines name the
// caller's path again (a list's lock, index and journal where they stand:
// for a name that is a link, beside the file it leads to).
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

#include "agent/foundation/KWLog.h"
#include "platform/RootedFolder.h"

namespace mailverbs {

// Whether a regular file stands at `path` (a link followed to it): the only
// thing under a caller's name that counts as a file that exists, has content
// or is kept. A folder, a FIFO, a socket or a device is none, whatever size
// the system gives it (a folder's 4,096 is no content).
bool IsRegularFile(const QString& path);
// Whether a regular file with content stands at `path`.
bool IsFileWithContent(const QString& path);

// What stands under a name, the name itself looked at (a link there is not
// followed): a save that replaces the file under the name keeps what stood
// there when it fails, so that only a file other than the one found counts
// as the file it saved.
class NameMark {
 public:
  explicit NameMark(const QString& path);
  // Whether a regular file other than the one found stands under the name now.
  bool Replaced() const;

 private:
  QByteArray m_path;
  bool m_there = false;
  dev_t m_device = 0;
  ino_t m_inode = 0;
};

// While it lives, the log lines of the process name the caller's paths in
// place of the descriptor paths handed to an operation.
class CallerNames {
 public:
  CallerNames();
  ~CallerNames();
  CallerNames(const CallerNames&) = delete;
  CallerNames& operator=(const CallerNames&) = delete;
  // `work` stands for `caller` (the caller's exact bytes) in every line
  // logged from now on; a name added earlier goes first.
  void Add(const QString& work, const QByteArray& caller);

 private:
  std::shared_ptr<std::vector<std::pair<QString, QByteArray>>> m_names;
  KWLogSink m_previous;
};

// A file the operation reads. Opened at once; the operation reads it through
// the descriptor. A missing or non-regular file is handed over as a path that
// opens nothing, so that the operation fails the way it fails on a file it
// cannot read; a refused one is not to be handed over at all.
class CallerInput {
 public:
  explicit CallerInput(const QByteArray& path);
  bool Refused() const { return m_refused; }
  // Why the file was refused: the one rule, in words, after the path as the
  // caller gave it.
  const QString& RefusedWhy() const { return m_why; }
  // What the operation is given in place of the caller's path.
  const QByteArray& WorkPath() const { return m_work; }

 private:
  plat::UniqueFd m_file;
  QByteArray m_work;
  bool m_refused = false;
  QString m_why;
  CallerNames m_names;
};

// A file the operation writes in the caller's own folder (with its ".idx"
// beside it for a list): the folder is walked by the rule and the operation
// works in it through its descriptor, so that it finds, keeps, empties or
// removes there what its own steps say. A link under the name (or under the
// ".idx"'s) is followed only by the rule, to a file: a list then writes that
// file in place (its lock, index and journal beside that file, not beside
// the caller's name), an operation that
// removes its file first removes the link itself. A link that may not be
// followed, or that leads to nothing, refuses the operation: no file is ever
// made through a link. So does a FIFO, a socket or a device under a name, and,
// for a list, a file it may not write in place (plat::MayWriteIn: in a folder
// another user may write, one of a third user's or one with another name). A folder that is missing (and for a list cannot be
// made, never through a link) is handed over as a path that opens nothing,
// so that the operation fails the way it fails on a folder it cannot write.
class CallerOutput {
 public:
  // With `list`, the ".idx" is checked too (beside a name that is no link
  // followed: a list reached through one is the file it leads to, with that
  // file's own index) and missing folders are made.
  CallerOutput(const QByteArray& path, bool list);
  ~CallerOutput();
  CallerOutput(const CallerOutput&) = delete;
  CallerOutput& operator=(const CallerOutput&) = delete;

  // A link on the way, or under the name, may not be followed: the operation
  // is not to run.
  bool Refused() const { return m_refused; }
  // Why the operation was refused: the one rule, in words, after the path
  // as the caller gave it (or the name under its folder that refused it).
  const QString& RefusedWhy() const { return m_why; }
  const QByteArray& WorkPath() const { return m_work; }
  // Whether the caller's folder was found (or made) and checked.
  bool FolderFound() const { return m_folder.Valid(); }
  // Whether something stands under the caller's name now.
  bool Exists() const;

 private:
  bool CheckName(const QByteArray& name, bool list);

  plat::UniqueFd m_folder;  // the caller's folder, as checked
  plat::WalkBounds m_bounds;  // what the walk to it met, which bounds a link under a name there
  std::vector<plat::UniqueFd> m_reached;  // files of links followed by the rule
  std::vector<plat::UniqueFd> m_reachedIn;  // the folders the rule found them in
  std::vector<plat::LastLink> m_reachedLinks;  // whose those names are, every link on the way counted
  std::vector<QString> m_reachedNames;
  QByteArray m_leaf;
  QByteArray m_work;
  bool m_refused = false;
  QString m_why;
  CallerNames m_names;
};

}  // namespace mailverbs
