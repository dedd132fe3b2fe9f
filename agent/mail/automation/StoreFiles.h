#pragma once
// How the stand-in reaches the files of a store. The store's root may be a
// folder of another user (root backs up every user's mail): the root is
// opened by the platform's walk of a caller's path (a link another user
// placed is followed only where that user could reach and write what it
// leads to), each folder below it by name under its parent's descriptor,
// and every file of it is then read, written, named and removed through
// that descriptor, never by a path walked again. Root does all of it with
// the rights of the store's owner (plat::ActingAs): it reads only what the
// owner could read, and what it makes there is the owner's, with the modes
// of the folder it goes into, whatever root's umask.
//
// A folder stays open only while something uses it (a few recent ones
// besides): a store of any number of folders is walked with a few
// descriptors. A folder opened again must be the one opened the first time
// (device and inode), whatever stands under its name by then.
//
// A store file is read only when it is a regular file found under its name
// and no larger than the store reads (StoreFileBound): a link, a FIFO, a
// device or a folder there is refused, never followed, opened or waited on.
// A folder that cannot be opened or listed is refused the same way. Every
// refusal is kept in words for the caller (LastStoreRefusal), which then
// fails: nothing is taken for empty that could not be read.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "platform/OwnerIdentity.h"
#include "platform/RootedFolder.h"

namespace ax {
// Sets what LastStoreError answers on this thread.
void SetStoreError(int error);
}  // namespace ax

namespace ax::store {

using Owner = std::shared_ptr<const plat::OwnerIdentity>;

// A folder of a store, opened once; copies share the descriptor. One that
// could not be opened keeps why, and every use of it says so again.
class Dir {
 public:
  Dir() = default;
  Dir(QString path, std::shared_ptr<const plat::UniqueFd> fd, Owner owner, QString refusal = QString())
      : m_path(std::move(path)), m_fd(std::move(fd)), m_owner(std::move(owner)), m_refusal(std::move(refusal)) {}
  // The folder's path as the store names it: for shown names and the kept
  // listings, never to reach a file.
  const QString& Path() const { return m_path; }
  int Fd() const { return m_fd ? m_fd->Get() : -1; }
  bool IsOpen() const { return Fd() >= 0; }
  QString FilePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }
  // The identity its files are touched with (null: the process's own).
  const plat::OwnerIdentity* Owner() const { return m_owner.get(); }
  const store::Owner& OwnerPtr() const { return m_owner; }
  // Why it could not be opened, in words naming it; empty for an open one.
  const QString& Refusal() const { return m_refusal; }
  const std::shared_ptr<const plat::UniqueFd>& Handle() const { return m_fd; }

 private:
  QString m_path;
  std::shared_ptr<const plat::UniqueFd> m_fd;
  store::Owner m_owner;
  QString m_refusal;
};

// The folders of one store, each reached from the root by name.
class FolderTable {
 public:
  explicit FolderTable(QString root);
  const QString& Root() const { return m_root; }
  // The folder at `path`, the root or a folder below it; not open (with the
  // refusal kept and noted) when it cannot be reached.
  Dir Open(const QString& path);
  // Drops the folder at `path` (and those below it) once it is removed.
  void Forget(const QString& path);

 private:
  struct Known {
    std::weak_ptr<const plat::UniqueFd> fd;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  Dir OpenAnew(const QString& path);
  void KeepRecent(const std::shared_ptr<const plat::UniqueFd>& fd);

  QString m_root;
  QMutex m_lock;
  Owner m_owner;
  std::shared_ptr<const plat::UniqueFd> m_rootFd;
  QHash<QString, Known> m_known;
  // The last folders opened, kept open a while longer: a walk that comes
  // back to its parent finds it open.
  QList<std::shared_ptr<const plat::UniqueFd>> m_recent;
};
using FolderTablePtr = std::shared_ptr<FolderTable>;

// The identity of a file the store wrote: what a take-back compares.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool found = false;
};

enum class ReadEnd { kRead, kMissing, kRefused };

// One name in a folder: whether it is a folder, or a link that leads to one.
struct FolderEntry {
  QString name;
  bool folder = false;
};

// Every name in the folder, in the order the system gives; false (the
// refusal kept) when the folder could not be listed.
bool FolderEntries(const Dir& dir, QList<FolderEntry>* entries);
// The folder's modification time in nanoseconds, -1 when it cannot be looked at.
int64_t ModifiedNs(const Dir& dir);

// A folder opened alone by the walk of a caller's path, outside any table.
Dir OpenFolderAlone(const QString& path);

// The most the store reads of a file of that name: a message may be as
// large as the suite saves or restores; the other files hold a few keys.
qint64 StoreFileBound(const QString& name);

// Opens the file `name` of the folder for reading when it is a regular
// file within its bound; kMissing when nothing stands there; kRefused (the
// reason kept) otherwise.
plat::UniqueFd OpenStoreFile(const Dir& dir, const QString& name, ReadEnd* end);
// Reads the file `name` of the folder whole, as OpenStoreFile allows it;
// `facts`, where given, receives the look at the very file read (all zero
// where that look failed).
ReadEnd ReadStoreFile(const Dir& dir, const QString& name, QByteArray* bytes, struct stat* facts = nullptr);
// What stands under the name, not followed: 0 with `st` filled, ENOENT when
// nothing does, another errno (the refusal kept) when it cannot be looked at.
int LookAtName(const Dir& dir, const QString& name, struct stat* st);
// The size and modification time of a regular file of the folder; false otherwise.
bool StoreFileFacts(const Dir& dir, const QString& name, qint64* size, int64_t* modifiedMs);
// Whether something stands under the name (nothing is followed); a name
// that cannot be looked at counts as taken.
bool StoreNameTaken(const Dir& dir, const QString& name);
// Writes the whole file `name` of the folder (plat::WriteWholeFileAt). True
// once the new file has the name, even where what follows the naming failed
// (its close, the folder's flush); false with nothing changed under the
// name, the reason in LastStoreError. `written` receives the file written.
bool WriteStoreFile(const Dir& dir, const QString& name, const QByteArray& bytes, FileId* written = nullptr);
// Makes the sub-folder `name`; false with the reason in LastStoreError.
bool MakeStoreFolder(const Dir& dir, const QString& name);
// Moves the file `from` of one folder to the name `to` of another.
bool RenameStoreFile(const Dir& fromDir, const QString& from, const Dir& toDir, const QString& to);
// Removes the file `name` of the folder, only while the name still leads to
// `file`: a file put under the name meanwhile stays.
bool TakeBackStoreFile(const Dir& dir, const QString& name, const FileId& file);
// Removes the file `name` of the folder, whatever file it is (never a folder).
bool RemoveStoreFileAt(const Dir& dir, const QString& name);
// Removes the empty sub-folder `name` of the folder, only while the name
// still leads to `sub`.
bool RemoveStoreFolder(const Dir& dir, const QString& name, const Dir& sub);

// Why the store last refused a file or folder of its own on this thread, in
// words naming it ("…/2-sent/.folder is a FIFO, not a file: it is not
// read"); empty when none was. Cleared with ClearStoreError.
QString LastStoreRefusal();
void NoteStoreRefusal(const QString& words);

}  // namespace ax::store
