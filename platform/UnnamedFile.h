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
// the hidden names whose maker is gone, and only those. A hidden name that
// stands already (another user of a shared folder may make one first) is
// passed over for another, never followed and never a failure.
#include <sys/types.h>

#include <string>

namespace plat {

// What failed once a file had its name: the write is done (the new file is
// whole under its name, the old one gone), but a step after it did not
// happen, and a caller that logs says so with the reason.
struct AfterName {
  // The errno of the step, 0 when every step went well.
  int error = 0;
  // The step in words: "the file's close failed", "its folder could not be
  // flushed", "its folder cannot be read, so it was not flushed".
  const char* step = "";
  explicit operator bool() const { return error != 0; }
  // The step and the system's reason in one text ("" when none failed).
  std::string Text() const;
};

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
  // there is a failure); without it, a taken name is a failure. False on a
  // failure before the name is given: the file is then named nowhere. Once
  // named, the answer is true: the file was flushed by its writer, so a
  // failed close or folder flush after it changes nothing under the name,
  // and is said in `afterName` where given. What the folder's flush needs
  // is opened before the name is given; a folder its user may write into
  // but not read (a drop folder) cannot be flushed, and its file is named
  // all the same. Without that flush a crash of the machine may undo the
  // naming: the old file, or no file, stands under the name again.
  bool Place(const std::string& name, bool replace, bool syncFolder = true, AfterName* afterName = nullptr);

  // Removes from the open folder the regular files of ours named
  // `hiddenPrefix`<maker>… whose maker is gone; never follows a link, never
  // removes another user's file or a file whose maker still holds it.
  static void RemoveStale(int folder, const std::string& hiddenPrefix);

  // A fresh name `hiddenPrefix`<maker>… that carries this process as its
  // maker, as the hidden names do: a file given it (one kept on purpose for a
  // while, like a private copy) is removed by RemoveStale once this process
  // is gone, and never while it lives.
  static std::string MakerName(const std::string& hiddenPrefix);
  // Lets the next MakerName pass over names another user may have made
  // first: its count moves on by an amount no one can foresee.
  static void PassOverTakenNames();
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
