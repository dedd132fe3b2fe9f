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
