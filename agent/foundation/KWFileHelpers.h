#pragma once
// Free functions over the agent's own files: existence and kind tests,
// attributes, file times as text, versions, sizes, deletions and a text file
// writer. Paths are absolute and "/"-separated; every failure is a false or an
// empty text, never an exception.
#include <QDateTime>
#include <QString>
#include <sys/types.h>

#include <cstdint>

bool GetFileModifiedText(const QString& path, QString& text);
bool GetFileCreatedText(const QString& path, QString& text);
bool FileExists(const QString& path);
bool IsFile(const QString& path);
bool DirExists(const QString& path);
bool IsDirectory(const QString& path);
bool HasSystemAttribute(const QString& path);
bool HasReadOnlyAttribute(const QString& path);
bool HasHiddenAttribute(const QString& path);
bool IsWritableFile(const QString& path);
bool MakePath(const QString& path);
QString FileVersionString(const QString& executablePath);
bool SetFileTimeFromDate(const QString& path, const QDateTime& date);
bool SetFileTimeFromText(const QString& path, const QString& text);
bool SetFileAttributesHidden(const QString& path, bool hidden, bool system, bool readOnly);
bool FileSize(const QString& path, uint64_t& size);
bool IsFolderWritable(const QString& folder);
void AppendDebugTrace(const QString& text);
bool RenameFile(const QString& oldPath, const QString& newPath);
bool CopyOneFile(const QString& source, const QString& target);
bool DelFile(const QString& path);
bool DeleteFolderFiles(const QString& folder);
bool DeleteFolderTree(const QString& folder);
// Writes the text (Latin-1, "\r\n" line ends) as the whole file `path`, its
// folder made when missing: the old file stays as it was on any failure
// (errno tells why).
bool WriteTextFile(const QString& text, const QString& path);

// Writes `bytes` as the whole content of `path` (only its owner may read it
// when `ownerOnly`) through plat::WriteWholeFile: on any failure what stood
// there stays as it was and errno tells why. Tried `openAttempts` times 100 ms
// apart while the file cannot be made; `opened` tells whether the failure
// came from the bytes (a full disk, a limit on file sizes, the device).
bool KWWriteWholeFile(const QString& path, const QByteArray& bytes, bool ownerOnly,
                      int openAttempts = 1, bool* opened = nullptr);
// Appends `bytes` to `path` (made when missing) whole or not at all: bytes
// that would pass the limit on file sizes are refused before any is written,
// and the part of a failed write is taken back. False, errno telling why,
// when the bytes or the close failed; `size` gets the file's size after.
bool KWAppendWhole(const QString& path, const QByteArray& bytes, qint64* size = nullptr);

// Writes every byte of `data` at the offset of `fd`, or answers false with
// errno telling why: bytes that would take a file past the limit on file sizes
// are refused (EFBIG) before any is written, so that the limit's signal never
// ends the program.
bool KWWriteWithinLimit(int fd, const void* data, qint64 size);

// An output file written through the process's file operations (plat::Files).
class KWOutFile {
 public:
  KWOutFile() = default;
  ~KWOutFile();
  KWOutFile(const KWOutFile&) = delete;
  KWOutFile& operator=(const KWOutFile&) = delete;
  // Creates or empties `path`, a plain file reached without a link (a FIFO
  // or a device there is refused, never waited on); only its owner may read
  // it when `ownerOnly`.
  bool Open(const QString& path, bool ownerOnly);
  // Writes every byte, or answers false (see KWWriteWithinLimit).
  bool Write(const void* data, qint64 size);
  // False when the file was not open or its close failed.
  bool Close();
  // The open file's descriptor (the object keeps it), -1 when none is open.
  int Descriptor() const { return m_fd; }

 private:
  int m_fd = -1;
};

// A new file beside a destination, "<destination>.partN" under the first N
// whose name nothing holds (not even a dangling link), made owner-only in the
// destination's folder. The destination's path is walked as a caller's path
// must be when the caller may be another user: a link on it is followed only
// where the process's user owns the link or the link's owner owns what it
// leads to, so that another user's link cannot carry a restore into a folder
// only we may write. The folder and the file stay pinned by descriptors from
// the moment they are made: every later step acts on them, and the file takes
// the destination's name only while its own name still leads to it, so that
// another user who may write in the folder cannot turn a step against a file
// elsewhere. A file not named by Commit() is removed when the object goes
// (only while its name still leads to it). The file is locked from before it
// has its name until the object goes: a part file of the same destination
// that a restore killed midway left behind (a plain owner-only file of ours
// that nothing holds locked) is removed when the folder is pinned. On a file
// system without unnamed files the file is made and locked under a hidden
// making name ("." and the part name) and renamed to its part name once
// locked; an empty file that a killed restore left under such a name goes
// when the folder is pinned too. Both only in a folder of ours or root's
// that nobody else may write: elsewhere another user could have moved a
// file of ours under such a name.
class KWBesideFile {
 public:
  KWBesideFile() = default;
  ~KWBesideFile();
  KWBesideFile(const KWBesideFile&) = delete;
  KWBesideFile& operator=(const KWBesideFile&) = delete;
  // Pins the destination's folder only (for MoveInto()) and removes the part
  // files of the destination that restores now gone left there; false when
  // the folder cannot be opened, or when its path passes through a link that
  // may not be followed.
  bool Pin(const QString& destination);
  // Pins the folder (unless pinned) and makes the file; false when neither can be done.
  bool Create(const QString& destination);
  // The descriptor of the file made (read and write), -1 before Create().
  int Descriptor() const { return m_fd; }
  // The part file's path, for the log.
  QString Path() const;
  // Whether the part name in the pinned folder still leads to the file made.
  bool AtItsName() const;
  // Flushes the file, gives it the destination's name in the pinned folder
  // (replacing what stands there when `replace`, else only where nothing
  // does) and flushes the folder. False, nothing named, when the name no
  // longer leads to the file, or when the folder's path (walked again as when
  // pinned) no longer leads to the folder pinned; false too when what the
  // rename named is not the file.
  bool Commit(bool replace);
  // Moves a file of ours (`from`, a path outside this folder) to the
  // destination's name in the pinned folder without replacing anything, only
  // while the folder's path still leads to that folder; errno is EXDEV when
  // it lies on another disk.
  bool MoveInto(const QString& from);
  // Removes the part file while its name still leads to it.
  void Remove();

 private:
  bool FolderStillResolves() const;
  int m_folder = -1;
  int m_fd = -1;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  dev_t m_folderDev = 0;
  ino_t m_folderIno = 0;
  QString m_folderPath;
  QString m_name;
  QString m_partName;
};

// Renames through the process's file operations; the target is replaced.
bool KWRenameFile(const QString& from, const QString& to);
// Flushes a folder's entries (a rename or a new file in it) to the disk.
bool KWSyncFolder(const QString& folder);
// Replaces the whole content of `path` so that a kill, a power cut, a full
// disk or a limit on file sizes (refused in words, never ended by its signal)
// leaves either the old or the new content: the bytes go to a file beside
// it ("<path>.new", made anew), are flushed to the disk, and then renamed over
// it (the folder flushed too). What stands under the side file's name is
// removed first only in a folder of ours or root's that nobody else may
// write; elsewhere it fails the write.
bool KWReplaceFile(const QString& path, const QByteArray& bytes, bool ownerOnly,
                   int openAttempts = 1, bool* opened = nullptr);
