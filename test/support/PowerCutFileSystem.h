#pragma once
// A file system for the tests that records, in order, what a writer asks of
// the disk in one folder: every write (file, offset, bytes), truncation,
// naming (a file made, linked, renamed or removed) and flush (a file's fsync,
// a folder's). From that record a test rebuilds the disks a power cut at any
// point of the writer's work could leave, with the names as they stood (names
// stand at once, in order) and each file's flushed bytes, and of its writes
// and truncations since its last fsync:
//  - model S: none (every write not yet flushed is lost);
//  - model R: any of them, each kept or lost on its own (a disk cache that
//    keeps no order between flushes);
//  - model T: one of them torn at a 512-byte sector or a 4 KiB page boundary
//    it straddles, only its first or only its last part kept, the others as
//    model S or R;
//  - model N: the names made or removed since the folder's last flush lost
//    (the folder as it stood then), the bytes as model S or R;
//  - models T and N together: a write torn as model T, and the names as
//    model N.
// The folder's lock files (".lck") are left out: their bytes say nothing, and
// no holder outlives a power cut.
// Installed for the life of the object (the faults of FaultyFileSystem stay
// at hand); the files themselves are written as usual.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "test/support/FaultyFileSystem.h"

namespace nvtest {

class PowerCutFileSystem : public FaultyFileSystem {
 public:
  // A disk as a cut leaves it: each name of the folder and its bytes.
  using Disk = std::map<std::string, std::string>;

  // Records from now on what is done in `folder`, whose files as they stand
  // are taken for the disk's (flushed) start.
  explicit PowerCutFileSystem(const std::string& folder) : folder_(Canonical(folder)) {
    names_ = startNames_ = ListNames(true);
  }

  // Records no more: the process's file operations are the POSIX ones again,
  // and what was recorded stays to rebuild disks from.
  void Stop() { plat::SetFileSystem(nullptr); }

  // The writer dies after its Nth write from now (counted from 1): every
  // later call fails without touching the disk, as for a process killed
  // there, but its files are closed (and its locks let go) as the kernel
  // closes a killed process's. The recording goes on, for the next writer,
  // once it is Revived.
  void DieAfterWrite(int nth) { dieAfter_ = nth; }
  void Revive() {
    dieAfter_ = 0;
    dead_ = false;
  }

  // The writer was told that what it did so far was made (its `state`, as
  // the test numbers them): a cut from here on must keep it.
  void Told(int state) { told_.emplace_back(events_.size(), state); }
  // The last state the writer was told of by a cut after `step` steps, or -1.
  int ToldAt(size_t step) const {
    int state = -1;
    for (const auto& [at, told] : told_)
      if (at <= step) state = told;
    return state;
  }

  // The number of recorded steps: a cut may come after any number of them,
  // 0 (before the first) to Steps() (after the last).
  size_t Steps() const { return events_.size(); }

  // The flushes recorded: file fsyncs and folder flushes.
  int Flushes() const {
    int n = 0;
    for (const Event& e : events_) n += e.kind == Kind::kFsync || e.kind == Kind::kFolderFlush;
    return n;
  }

  // What the recorded step `step` (from 0) was, for a message.
  std::string Describe(size_t step) const {
    const Event& e = events_[step];
    const std::string file = e.file >= 0 ? NameOf(e.file, step) : std::string();
    switch (e.kind) {
      case Kind::kWrite:
        return "write " + file + " @" + std::to_string(e.offset) + " " +
               std::to_string(e.bytes.size()) + "B";
      case Kind::kTruncate:
        return "truncate " + file + " to " + std::to_string(e.offset);
      case Kind::kFsync:
        return "fsync " + file;
      case Kind::kNames:
        return "names " + e.what;
      case Kind::kFolderFlush:
        return "folder flush";
    }
    return std::string();
  }

  enum class Model {
    S,
    R,
    SectorFirst,
    SectorLast,
    PageFirst,
    PageLast,
    NamesS,
    NamesR,
    SectorFirstNames,
    SectorLastNames,
    PageFirstNames,
    PageLastNames
  };
  static const char* ModelName(Model m) {
    switch (m) {
      case Model::S: return "model S";
      case Model::R: return "model R";
      case Model::SectorFirst: return "model T (a sector's first part)";
      case Model::SectorLast: return "model T (a sector's last part)";
      case Model::PageFirst: return "model T (a page's first part)";
      case Model::PageLast: return "model T (a page's last part)";
      case Model::NamesS: return "model N (bytes as S)";
      case Model::NamesR: return "model N (bytes as R)";
      case Model::SectorFirstNames: return "models T and N (a sector's first part, names lost)";
      case Model::SectorLastNames: return "models T and N (a sector's last part, names lost)";
      case Model::PageFirstNames: return "models T and N (a page's first part, names lost)";
      case Model::PageLastNames: return "models T and N (a page's last part, names lost)";
    }
    return "";
  }

  std::vector<Disk> DisksAt(size_t step, Model model) const {
    switch (model) {
      case Model::S: return DisksAt(step, false);
      case Model::R: return DisksAt(step, true);
      case Model::NamesS: return DisksAt(step, false, 10, 192, 1, true);
      case Model::NamesR: return DisksAt(step, true, 10, 192, 1, true);
      default: break;
    }
    const bool namesLost = model == Model::SectorFirstNames || model == Model::SectorLastNames ||
                           model == Model::PageFirstNames || model == Model::PageLastNames;
    const size_t unit = model == Model::SectorFirst || model == Model::SectorLast ||
                                model == Model::SectorFirstNames || model == Model::SectorLastNames
                            ? 512
                            : 4096;
    const bool first = model == Model::SectorFirst || model == Model::PageFirst ||
                       model == Model::SectorFirstNames || model == Model::PageFirstNames;
    Cut cut = CutAt(step);
    if (namesLost) cut.names = cut.flushedNames;
    const size_t n = cut.pending.size();
    std::set<Disk> disks;
    std::mt19937 random(7 + static_cast<uint32_t>(step));
    for (size_t torn = 0; torn < n; ++torn) {
      const Event& e = events_[cut.pending[torn]];
      if (e.kind != Kind::kWrite) continue;
      const size_t from = static_cast<size_t>(e.offset), to = from + e.bytes.size();
      for (size_t at = (from / unit + 1) * unit; at < to; at += unit) {
        Event part = e;
        if (first) {
          part.bytes.resize(at - from);
        } else {
          part.offset = static_cast<off_t>(at);
          part.bytes.erase(0, at - from);
        }
        // The others: none kept (S), all, and each combination where they
        // are few, else a sample (R).
        std::vector<std::vector<bool>> others;
        others.emplace_back(n, false);
        others.emplace_back(n, true);
        if (n - 1 <= 6) {
          for (uint64_t mask = 1; mask < (uint64_t(1) << n); ++mask) {
            others.emplace_back(n);
            for (size_t i = 0; i < n; ++i) others.back()[i] = (mask >> i) & 1;
          }
        } else {
          for (int s = 0; s < 24; ++s) {
            others.emplace_back(n);
            for (size_t i = 0; i < n; ++i) others.back()[i] = (random() & 1) != 0;
          }
        }
        for (std::vector<bool>& kept : others) {
          kept[torn] = false;
          disks.insert(Build(cut, kept, torn, &part));
        }
      }
    }
    return {disks.begin(), disks.end()};
  }

  // The disks a cut after the first `step` steps may leave: model S's one,
  // or model R's, every combination of the writes not yet flushed when they
  // are at most `whole` (2^whole disks), else the two extremes, each write
  // lost or kept alone, and `sample` combinations drawn from `seed`.
  // Disks alike are given once.
  std::vector<Disk> DisksAt(size_t step, bool modelR, size_t whole = 10, size_t sample = 192,
                            uint32_t seed = 1, bool namesLost = false) const {
    Cut cut = CutAt(step);
    if (namesLost) cut.names = cut.flushedNames;
    std::set<Disk> disks;
    const size_t n = cut.pending.size();
    std::vector<bool> kept(n, false);
    disks.insert(Build(cut, kept));
    if (!modelR || n == 0) return {disks.begin(), disks.end()};
    if (n <= whole) {
      for (uint64_t mask = 1; mask < (uint64_t(1) << n); ++mask) {
        for (size_t i = 0; i < n; ++i) kept[i] = (mask >> i) & 1;
        disks.insert(Build(cut, kept));
      }
    } else {
      for (size_t alone = 0; alone < n; ++alone)
        for (const bool on : {false, true}) {
          for (size_t i = 0; i < n; ++i) kept[i] = (i == alone) == on;
          disks.insert(Build(cut, kept));
        }
      kept.assign(n, true);
      disks.insert(Build(cut, kept));
      std::mt19937 random(seed + static_cast<uint32_t>(step));
      for (size_t s = 0; s < sample; ++s) {
        for (size_t i = 0; i < n; ++i) kept[i] = (random() & 1) != 0;
        disks.insert(Build(cut, kept));
      }
    }
    return {disks.begin(), disks.end()};
  }

  // Puts a disk as real files (mode 0600) in the folder `into`, which exists
  // and is empty.
  static bool Lay(const Disk& disk, const std::string& into) {
    for (const auto& [name, bytes] : disk) {
      std::ofstream out(into + "/" + name, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) return false;
      ::chmod((into + "/" + name).c_str(), 0600);
    }
    return true;
  }

  int Open(const std::string& path, int flags, mode_t mode) override {
    if (dead_) return Dead();
    const bool existed = (flags & O_TMPFILE) != O_TMPFILE && Exists(path);
    const int fd = FaultyFileSystem::Open(path, flags, mode);
    Opened(fd, flags, existed);
    return fd;
  }
  int OpenAt(int folder, const std::string& name, int flags, mode_t mode) override {
    if (dead_) return Dead();
    const bool existed = (flags & O_TMPFILE) != O_TMPFILE && Exists(PathOfFd(folder) + "/" + name);
    const int fd = FaultyFileSystem::OpenAt(folder, name, flags, mode);
    Opened(fd, flags, existed);
    return fd;
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    if (dead_) return Dead();
    const int file = FileOf(fd);
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if ((::fcntl(fd, F_GETFL) & O_APPEND) != 0) {
      struct stat st {};
      at = ::fstat(fd, &st) == 0 ? st.st_size : at;
    }
    const ssize_t n = FaultyFileSystem::Write(fd, data, size);
    if (file >= 0 && n > 0) AddWrite(file, at, data, static_cast<size_t>(n));
    return n;
  }
  ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override {
    if (dead_) return Dead();
    const int file = FileOf(fd);
    const ssize_t n = FaultyFileSystem::WriteAt(fd, data, size, offset);
    if (file >= 0 && n > 0) AddWrite(file, offset, data, static_cast<size_t>(n));
    return n;
  }
  int Truncate(int fd, off_t size) override {
    if (dead_) return Dead();
    const int file = FileOf(fd);
    const int r = FaultyFileSystem::Truncate(fd, size);
    if (file >= 0 && r == 0) events_.push_back({Kind::kTruncate, file, size, {}, {}, {}});
    return r;
  }
  int Fsync(int fd) override {
    if (dead_) return Dead();
    const int file = FileOf(fd);
    const int r = FaultyFileSystem::Fsync(fd);
    if (file >= 0 && r == 0) events_.push_back({Kind::kFsync, file, 0, {}, {}, {}});
    return r;
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (dead_) return Dead();
    return Named(FaultyFileSystem::Rename(from, to), "rename " + Leaf(from) + " " + Leaf(to));
  }
  int RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
               unsigned flags) override {
    if (dead_) return Dead();
    return Named(FaultyFileSystem::RenameAt(fromFolder, from, toFolder, to, flags),
                 "rename " + Leaf(from) + " " + Leaf(to));
  }
  int LinkAt(int fd, int folder, const std::string& name) override {
    if (dead_) return Dead();
    FileOf(fd);
    return Named(FaultyFileSystem::LinkAt(fd, folder, name), "link " + Leaf(name));
  }
  int RemoveAt(int folder, const std::string& name, int flags) override {
    if (dead_) return Dead();
    return Named(FaultyFileSystem::RemoveAt(folder, name, flags), "remove " + Leaf(name));
  }
  int SyncFolder(const std::string& folder) override {
    if (dead_) return Dead();
    const int r = FaultyFileSystem::SyncFolder(folder);
    if (r == 0) events_.push_back({Kind::kFolderFlush, -1, 0, {}, {}, {}});
    return r;
  }
  int SyncFolderAt(int folder) override {
    if (dead_) return Dead();
    const int r = FaultyFileSystem::SyncFolderAt(folder);
    if (r == 0) events_.push_back({Kind::kFolderFlush, -1, 0, {}, {}, {}});
    return r;
  }

  int Chown(int fd, uid_t owner, gid_t group) override {
    return dead_ ? Dead() : FaultyFileSystem::Chown(fd, owner, group);
  }
  int Chmod(int fd, mode_t mode) override {
    return dead_ ? Dead() : FaultyFileSystem::Chmod(fd, mode);
  }
  int Stat(int fd, struct stat* status) override {
    return dead_ ? Dead() : FaultyFileSystem::Stat(fd, status);
  }

 private:
  enum class Kind { kWrite, kTruncate, kFsync, kNames, kFolderFlush };
  struct Event {
    Kind kind;
    int file;      // the file written, cut or flushed (-1: none)
    off_t offset;  // where a write goes; the size a truncation leaves
    std::string bytes;
    std::map<std::string, int> names;  // the folder's names after a naming
    std::string what;
  };
  // The disk after some steps: each file's flushed bytes, the writes and
  // truncations not yet flushed (steps, in order), and the names.
  struct Cut {
    std::vector<std::string> flushed;
    std::vector<size_t> pending;
    std::map<std::string, int> names;
    std::map<std::string, int> flushedNames;  // as at the folder's last flush
  };

  static std::string Canonical(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string out = real ? std::string(real) : path;
    ::free(real);
    return out;
  }
  static std::string PathOfFd(int fd) {
    char buffer[4096];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  static std::string Leaf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  static bool IsLock(const std::string& name) { return EndsWith(name, ".lck"); }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Apply(std::string& bytes, const Event& e) {
    if (e.kind == Kind::kTruncate) {
      bytes.resize(static_cast<size_t>(e.offset));
      return;
    }
    const size_t at = static_cast<size_t>(e.offset);
    if (bytes.size() < at + e.bytes.size()) bytes.resize(at + e.bytes.size());
    std::memcpy(&bytes[at], e.bytes.data(), e.bytes.size());
  }

  // The file a descriptor holds when it is a regular file of the folder
  // (named or not yet), else -1; one not seen before starts as it stands.
  int FileOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const auto known = ids_.find({st.st_dev, st.st_ino});
    if (known != ids_.end()) return known->second;
    const std::string path = PathOfFd(fd);
    if (path.compare(0, folder_.size() + 1, folder_ + "/") != 0 || IsLock(path)) return -1;
    return NewFile(st, std::string());
  }
  int NewFile(const struct stat& st, std::string bytes) {
    start_.push_back(std::move(bytes));
    const int id = static_cast<int>(start_.size()) - 1;
    ids_[{st.st_dev, st.st_ino}] = id;
    return id;
  }
  // The folder's names as they stand, its regular files but the locks.
  std::map<std::string, int> ListNames(bool atStart) {
    std::map<std::string, int> names;
    DIR* dir = ::opendir(folder_.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      struct stat st {};
      const std::string path = folder_ + "/" + name;
      if (IsLock(name) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const auto known = ids_.find({st.st_dev, st.st_ino});
      names[name] = known != ids_.end() ? known->second
                                        : NewFile(st, atStart ? Contents(path) : std::string());
    }
    ::closedir(dir);
    return names;
  }
  void Opened(int fd, int flags, bool existed) {
    if (fd < 0) return;
    struct stat st {};
    const std::string path = PathOfFd(fd);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        path.compare(0, folder_.size() + 1, folder_ + "/") != 0 || IsLock(path))
      return;
    // A file made by this open is new and empty, even where the system gave
    // it the number of one that went.
    if (!existed && ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE))
      NewFile(st, std::string());
    FileOf(fd);
    if ((flags & O_TMPFILE) != O_TMPFILE && !existed) Named(0, "make " + Leaf(path));
  }
  void AddWrite(int file, off_t at, const void* data, size_t size) {
    events_.push_back(
        {Kind::kWrite, file, at, std::string(static_cast<const char*>(data), size), {}, {}});
    dead_ = dieAfter_ > 0 && --dieAfter_ == 0;
  }
  static int Dead() {
    errno = EIO;
    return -1;
  }
  int Named(int result, const std::string& what) {
    if (result != 0) return result;
    std::map<std::string, int> names = ListNames(false);
    if (names != names_) {
      names_ = names;
      events_.push_back({Kind::kNames, -1, 0, {}, std::move(names), what});
    }
    return result;
  }
  std::string NameOf(int file, size_t step) const {
    const std::map<std::string, int>& names = CutAt(step).names;
    for (const auto& [name, id] : names)
      if (id == file) return name;
    return "#" + std::to_string(file);
  }

  Cut CutAt(size_t step) const {
    Cut cut;
    cut.flushed = start_;
    cut.names = cut.flushedNames = startNames_;
    for (size_t i = 0; i < step && i < events_.size(); ++i) {
      const Event& e = events_[i];
      switch (e.kind) {
        case Kind::kWrite:
        case Kind::kTruncate:
          cut.pending.push_back(i);
          break;
        case Kind::kFsync: {
          std::vector<size_t> left;
          for (const size_t p : cut.pending) {
            if (events_[p].file == e.file)
              Apply(cut.flushed[static_cast<size_t>(e.file)], events_[p]);
            else
              left.push_back(p);
          }
          cut.pending.swap(left);
          break;
        }
        case Kind::kNames:
          cut.names = e.names;
          break;
        case Kind::kFolderFlush:
          cut.flushedNames = cut.names;
          break;
      }
    }
    return cut;
  }
  // `torn`, where given, is the pending step kept only as `part`.
  Disk Build(const Cut& cut, const std::vector<bool>& kept, size_t torn = SIZE_MAX,
             const Event* part = nullptr) const {
    std::vector<std::string> files = cut.flushed;
    for (size_t i = 0; i < cut.pending.size(); ++i) {
      const Event& e = i == torn && part ? *part : events_[cut.pending[i]];
      if (kept[i] || i == torn) Apply(files[static_cast<size_t>(e.file)], e);
    }
    Disk disk;
    for (const auto& [name, id] : cut.names) disk[name] = files[static_cast<size_t>(id)];
    return disk;
  }

  std::string folder_;
  int dieAfter_ = 0;
  bool dead_ = false;
  // Each file's bytes at the start (empty for one made since), by its id.
  std::vector<std::string> start_;
  std::map<std::pair<dev_t, ino_t>, int> ids_;
  std::map<std::string, int> names_;
  std::map<std::string, int> startNames_;
  std::vector<Event> events_;
  std::vector<std::pair<size_t, int>> told_;
};

}  // namespace nvtest
