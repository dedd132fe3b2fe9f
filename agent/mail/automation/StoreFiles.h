#pragma once
// How the stand-in reaches the files of a store. The store's root may be a
// folder of another user (root backs up every user's mail): each folder is
// opened once, from the root, by the platform's walk of a caller's path (a
// link another user placed is followed only where that user could reach and
// write what it leads to), and every file of it is then read, written, named
// and removed through that descriptor alone, never by a path walked again.
// A store file is read only when it is a regular file found under its name:
// a link, a FIFO, a device or a folder there is refused, never followed,
// opened or waited on, and the refusal is kept in words for the caller.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "platform/RootedFolder.h"

namespace ax {
// Sets what LastStoreError answers on this thread.
void SetStoreError(int error);
}  // namespace ax

namespace ax::store {

// A folder of a store, opened once; copies share the descriptor.
class Dir {
 public:
  Dir() = default;
  Dir(QString path, std::shared_ptr<const plat::UniqueFd> fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
  // The folder's path as the store names it: for shown names and the kept
  // listings, never to reach a file.
  const QString& Path() const { return m_path; }
  int Fd() const { return m_fd ? m_fd->Get() : -1; }
  bool IsOpen() const { return Fd() >= 0; }
  QString FilePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

 private:
  QString m_path;
  std::shared_ptr<const plat::UniqueFd> m_fd;
};

// The folders of one store opened so far, each once: a folder named again
// is the one opened the first time, whatever stands under its name now.
class FolderTable {
 public:
  explicit FolderTable(QString root);
  const QString& Root() const { return m_root; }
  // The folder at `path`, the root or a folder below it; not open (with the
  // refusal kept) when it cannot be reached.
  Dir Open(const QString& path);
  // Drops the folder at `path` (and those below it) once it is removed.
  void Forget(const QString& path);

 private:
  QString m_root;
  QMutex m_lock;
  QHash<QString, Dir> m_open;
};
using FolderTablePtr = std::shared_ptr<FolderTable>;

// The identity of a file the store wrote: what a take-back compares.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool found = false;
};

enum class ReadEnd { kRead, kMissing, kRefused };

// The names in a folder: its sub-folders (and links that may lead to one),
// or every other entry (its files, and whatever else stands there, which a
// read then refuses).
QStringList FolderEntries(const Dir& dir, bool folders);
// The folder's modification time in nanoseconds, -1 when it cannot be looked at.
int64_t ModifiedNs(const Dir& dir);

// A folder opened alone by the walk of a caller's path, outside any table.
Dir OpenFolderAlone(const QString& path);

// Opens the file `name` of the folder for reading when it is a regular
// file; kMissing when nothing stands there; kRefused (the reason kept)
// otherwise.
plat::UniqueFd OpenStoreFile(const Dir& dir, const QString& name, ReadEnd* end);
// Reads the file `name` of the folder whole, when it is a regular file;
// kMissing when nothing stands there; kRefused (the reason kept) otherwise.
ReadEnd ReadStoreFile(const Dir& dir, const QString& name, QByteArray* bytes);
// The size and modification time of a regular file of the folder; false otherwise.
bool StoreFileFacts(const Dir& dir, const QString& name, qint64* size, int64_t* modifiedMs);
// Whether something stands under the name (nothing is followed).
bool StoreNameTaken(const Dir& dir, const QString& name);
// Writes the whole file `name` of the folder (plat::WriteWholeFileAt). True
// once the new file has the name, even where what follows the naming failed
// (its close, the folder's flush); false with nothing changed under the
// name, the reason in LastStoreError. `written` receives the file written.
bool WriteStoreFile(const Dir& dir, const QString& name, const QByteArray& bytes, FileId* written = nullptr);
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
