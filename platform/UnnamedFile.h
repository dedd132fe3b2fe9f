#pragma once
// A file written without a name in a folder, and given its name only once
// whole: neither a failed write nor a kill during it leaves part of a file
// under that name, nor anything else behind. Its bytes go to an unnamed file
// of the folder (O_TMPFILE); a file system without unnamed files gets a
// hidden name instead, removed unless the file is placed. Opened, written,
// flushed, named, closed and the folder flushed through plat::Files().
//
// A file that replaces a name passes through a hidden name for a moment, and
// a file system without unnamed files keeps one while the file is written: a
// kill in between leaves that hidden name behind. Such a name tells its maker
// (the process id and the process's start time) and the maker holds a lock on
// the file while it lives, so that the next writer of the folder can remove
// the hidden names whose maker is gone, and only those.
#include <sys/types.h>

#include <string>

namespace plat {

class UnnamedFile {
 public:
  // `folder`: an open descriptor of the folder (O_PATH will do), which must
  // outlive this object; `hiddenPrefix` starts the hidden names. Hidden names
  // of that prefix left in the folder by a maker that is gone are removed
  // first, unless `removeStale` is false (for a writer that did so already,
  // as when many files go into one folder).
  UnnamedFile(int folder, mode_t mode, const std::string& hiddenPrefix, bool removeStale = true);
  ~UnnamedFile();
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;

  bool Opened() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }

  // Gives the whole file `name` in the folder, closes it and flushes the
  // folder (unless `syncFolder` is false: a writer of many files that
  // promises no more than their names). With `replace` what stands under the
  // name is replaced (a link too: it is replaced, never followed; a folder
  // there is a failure); without it, a taken name is a failure. False on any
  // failure: the file is then named nowhere, except when only the flush of
  // the folder failed (the name then leads to the new file, which a crash of
  // the machine may undo).
  bool Place(const std::string& name, bool replace, bool syncFolder = true);

  // Removes from the open folder the regular files of ours named
  // `hiddenPrefix`<maker>… whose maker is gone; never follows a link, never
  // removes another user's file or a file whose maker still holds it.
  static void RemoveStale(int folder, const std::string& hiddenPrefix);

  // A fresh name `hiddenPrefix`<maker>… that carries this process as its
  // maker, as the hidden names do: a file given it (one kept on purpose for a
  // while, like a private copy) is removed by RemoveStale once this process
  // is gone, and never while it lives.
  static std::string MakerName(const std::string& hiddenPrefix);
  // Whether `name`, made by MakerName(`hiddenPrefix`) (with anything after a
  // "." added by its maker), names a maker that is gone; false for any other name.
  static bool MakerGone(const std::string& name, const std::string& hiddenPrefix);

 private:
  void OpenHidden(mode_t mode);

  int m_folder;
  std::string m_at;  // the folder as a path prefix
  std::string m_prefix;
  int m_fd = -1;
  std::string m_hidden;  // the hidden name while the file has one
};

}  // namespace plat
