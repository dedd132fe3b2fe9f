#pragma once
// A file written without a name in a folder, and given its name only once
// whole: neither a failed write nor a kill during it leaves part of a file
// under that name, nor anything else behind. Its bytes go to an unnamed file
// of the folder (O_TMPFILE); a file system without unnamed files gets a
// hidden name instead, removed unless the file is placed. Opened, written,
// flushed, closed and renamed through plat::Files().
#include <sys/types.h>

#include <string>

namespace plat {

class UnnamedFile {
 public:
  // `folder`: an open descriptor of the folder, which must outlive this
  // object; `hiddenPrefix` starts the hidden name a file system without
  // unnamed files needs.
  UnnamedFile(int folder, mode_t mode, const std::string& hiddenPrefix);
  ~UnnamedFile();
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;

  bool Opened() const { return m_fd >= 0; }
  int Fd() const { return m_fd; }

  // Gives the whole file `name` in the folder, then closes it. With `replace`
  // what stands under the name is replaced (a link too: it is replaced, never
  // followed; a folder there is a failure); without it, a taken name is a
  // failure. False on any failure, the file then named nowhere.
  bool Place(const std::string& name, bool replace);

 private:
  std::string NewHiddenName() const;

  int m_folder;
  std::string m_at;  // the folder as a path prefix
  std::string m_prefix;
  int m_fd = -1;
  std::string m_hidden;  // the hidden name while the file has one
};

}  // namespace plat
