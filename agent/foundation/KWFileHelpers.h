#pragma once
// Free functions over the agent's own files: existence and kind tests,
// attributes, file times as text, versions, sizes, deletions and a text file
// writer. Paths are absolute and "/"-separated; every failure is a false or an
// empty text, never an exception.
#include <QDateTime>
#include <QString>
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
bool WriteTextFile(const QString& text, const QString& path);

// Writes `bytes` as the whole content of `path` (created or emptied; only its
// owner may read it when `ownerOnly`) through the process's file operations
// (plat::Files), trying to open it `openAttempts` times 100 ms apart. False
// when it cannot be opened or a write fails; `opened` tells which.
bool KWWriteWholeFile(const QString& path, const QByteArray& bytes, bool ownerOnly,
                      int openAttempts = 1, bool* opened = nullptr);
// An output file written through the process's file operations (plat::Files).
class KWOutFile {
 public:
  KWOutFile() = default;
  ~KWOutFile();
  KWOutFile(const KWOutFile&) = delete;
  KWOutFile& operator=(const KWOutFile&) = delete;
  // Creates or empties `path`; only its owner may read it when `ownerOnly`.
  bool Open(const QString& path, bool ownerOnly);
  // Writes every byte, or answers false.
  bool Write(const void* data, qint64 size);
  // False when the file was not open or its close failed.
  bool Close();

 private:
  int m_fd = -1;
};

// Renames through the process's file operations; the target is replaced.
bool KWRenameFile(const QString& from, const QString& to);
// Flushes a folder's entries (a rename or a new file in it) to the disk.
bool KWSyncFolder(const QString& folder);
// Replaces the whole content of `path` so that a kill, a power cut or a full
// disk leaves either the old or the new content: the bytes go to a file beside
// it, are flushed to the disk, and then renamed over it (the folder flushed too).
bool KWReplaceFile(const QString& path, const QByteArray& bytes, bool ownerOnly,
                   int openAttempts = 1, bool* opened = nullptr);
