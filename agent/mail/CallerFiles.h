#pragma once
// The files a one-shot verb takes by name from whoever started the agent. The
// agent may run as root while that name passes through folders and links of
// another user, so a name is walked the way plat::OpenOwnedPath walks a
// caller's path: another user's link is followed only to what that user owns.
// The verb's operation is then handed a path that can only reach what the
// walk checked (a descriptor's name under /proc), never the caller's name.
#include <QByteArray>

#include "platform/RootedFolder.h"

namespace mailverbs {

// A file the verb reads. Opened at once; the operation reads it through the
// descriptor. A missing or non-regular file is handed over as a path that
// opens nothing, so that the operation fails the way it fails on a file it
// cannot read; a refused one is not to be handed over at all.
class CallerInput {
 public:
  explicit CallerInput(const QByteArray& path);
  bool Refused() const { return m_refused; }
  // What the operation is given in place of the caller's path.
  const QByteArray& WorkPath() const { return m_work; }

 private:
  plat::UniqueFd m_file;
  QByteArray m_work;
  bool m_refused = false;
};

// A file the verb writes, with its ".idx" beside it. The operation writes
// them into a folder of root's own made inside the checked folder, and only
// a verb that succeeded moves them under their names there (each by one
// rename in the folder's descriptor, which replaces a link at the name and
// never follows it): a failed or killed verb leaves no part of an output
// under its name. A path that is missing or cannot take our folder is handed
// over as a path that opens nothing, so that the operation fails the way it
// fails on a folder it cannot write.
class CallerOutput {
 public:
  // With `makeFolders`, missing folders of the path are made (never through
  // a link), as a list file's folders are.
  explicit CallerOutput(const QByteArray& path, bool makeFolders = false);
  // A link on the way may not be followed: the operation is not to run.
  bool Refused() const { return m_refused; }
  ~CallerOutput();
  CallerOutput(const CallerOutput&) = delete;
  CallerOutput& operator=(const CallerOutput&) = delete;

  const QByteArray& WorkPath() const { return m_work; }
  // Gives what the operation wrote its names in the caller's folder; false
  // when the output was refused or could not be placed.
  bool Place();

 private:
  void Discard();

  plat::UniqueFd m_folder;   // the caller's folder, as checked
  plat::UniqueFd m_staging;  // ours, inside it
  QByteArray m_stagingName;
  QByteArray m_leaf;
  QByteArray m_work;
  bool m_refused = false;
};

}  // namespace mailverbs
