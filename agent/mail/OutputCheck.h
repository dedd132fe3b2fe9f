#pragma once
// What stands in the way of a command's or a verb's output, and how a person
// reads it. `work` is the path the operation is given for the output (its
// name in the caller's folder as checked, see CallerFiles.h), `caller` the
// path the caller gave.
#include <QByteArray>
#include <QString>

namespace mailverbs {

// A name as a person reads it in a line on standard error or in a log:
// control characters escaped ("\n", "\033"), every other character as it is.
QString Shown(const QString& name);

// A system error in words ("permission denied"), never its number.
QString InWords(int error);

// A result file that an operation could not make: the path it opened and the
// system's error, kept on this thread for the line that says why.
void NoteNotMade(const QString& work, int error);

// The name, or for a list the name or its ".idx", holds something that is
// not a regular file (a FIFO, a folder, a device; a link the caller's rule
// followed counts as the file it leads to): no list can be written there.
// Answers the caller's path of that name, or an empty text.
QString NotAFile(const QByteArray& work, const QString& caller, bool list);

// The path a list's own files (its lock, index and journal) are named
// after, as the list's writers find them: for a name reached through a link
// (see CallerOutput), the file it leads to, as the system names it now;
// else `caller`.
QString ListFilesAt(const QByteArray& work, const QString& caller);

// Whether this thread's list on `work` could not be opened (held, refused,
// its lock file or its journal's name refused): its files are as they were
// before.
bool ListNotOpened(const QByteArray& work);

// Why the output could not be written, in words and naming the caller's path:
// a name that is no file, a failed open of a list's file, a lock file or a
// journal that is none, a name beside a list that keeps its writers out as a
// look sees it now (its lock file or its index: for a list another process
// was to write), a folder that may not be written or could not be made; with
// what clears it where a name is in the way. Empty when none of these is seen.
QString WhyNotWritten(const QByteArray& work, const QString& caller, bool list, bool folderFound);

}  // namespace mailverbs
