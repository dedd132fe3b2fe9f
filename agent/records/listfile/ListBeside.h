#pragma once

// The files beside a list (its index, its journal, a compaction's copies):
// which file found under their names is the list's own, making and opening
// them as the list's owner's, and which leftovers are ours to clear and
// their removal. Internal to the list's units.

#include <sys/stat.h>

#include <QString>

#include "platform/WriterLock.h"
#include "agent/records/listfile/ListPlace.h"

namespace listfile {

// The names of a compaction's files beside a list: the data's copy, the
// index's copy, and that copy once committed.
constexpr const char* kDataCopy = ".compact";
constexpr const char* kIndexCopy = ".idx.compact";
constexpr const char* kCommitted = ".idx.compacted";

const char* NotListsFile(const struct stat& st, uid_t owner);
bool ListsJournal(const struct stat& st, uid_t indexOwner);
int MakeBeside(const Beside& at, int access, const struct stat& like, mode_t mode);
int OpenBeside(const Beside& at, int access, bool create, bool likelyMissing,
               const struct stat& like, mode_t mode, const char*& refused, bool& made);
bool OwnerOf(int fd, uid_t& owner);
QString RefusedForJournal();
bool LeftEmptyJournal(const struct stat& st, uid_t indexOwner);
bool ClearLeftJournal(const Beside& at, uid_t indexOwner);
bool LeftEmptyByRoot(const struct stat& st, uid_t listOwner);
bool ClearLeftByRoot(const Beside& at, uid_t listOwner);
void PassOver(const QString& path, const struct stat& st, uid_t owner);
bool RemoveListsOwn(const Beside& at, uid_t owner);
bool HoldsListsOwn(const Beside& at, uid_t owner, bool& holds);
bool CompactionLeft(const plat::WriterLock* lock, const QString& dataPath, int data, bool exclusive, bool& left);
void RemoveMade(const Beside& at, int fd);

}  // namespace listfile
