#pragma once

// Opening and locking a list's files for its writer: the lock and the wait
// for it with its notice, the opens of the data file and the index, a
// temporary list's name, and the failed open kept for the caller
// (StringFile::OpenError, LockRefusal, LockNotMade, NameInTheWay). Internal
// to the list's units.

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/WriterLock.h"

namespace listfile {

// How long a writer waits for the list while another process of our user (or
// root) holds it, and how often it tries meanwhile: often enough that it
// holds the list soon after its holder lets go (readers keep away while it
// waits), the same whole wait as ever.
constexpr int kWaitBoundMs = 102300;
constexpr int kWaitTryMs = 20;
// After this long waiting, the person who may be waiting is told once.
constexpr int kWaitNoticeMs = 1000;

extern std::atomic<int> g_waitBoundMs;
extern std::mutex g_waitNoticeMutex;
extern std::function<void(const QString&)> g_waitNotice;
// Keeps a failed open of the list's file `path` for OpenError and
// LockRefusal; `also` names the list's other files whose OpenError gives
// the same error (a refusal of the whole list for one file's sake).
void NoteOpen(const QString& path, int error, const QString& words = QString(),
              const QStringList& also = {});
bool SizeForOpen(int fd, const QString& path, int64_t& size);
bool MayWait(int error);
int OpenListFile(const QString& path, bool create, bool exclusive, bool truncate, int folder, bool& anotherUser);
int OpenIndex(const plat::WriterLock& lock, const QString& dataPath, int data, bool exclusive,
              bool truncate, bool& anotherUser, const char*& refused, bool& made);
int TakeListLock(std::unique_ptr<plat::WriterLock>& lock, std::unique_ptr<plat::WriterLock>& taker,
                 const QString& dataPath, bool exclusive, bool& anotherUser, QString& refused);
QString ClaimTemporaryName(const QString& tempDir);

}  // namespace listfile
