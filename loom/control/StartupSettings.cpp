#include "loom/control/StartupSettings.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <cstdio>
#include <ctime>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"

namespace {

const char kDefaultConfigurationFilesKey[] =
    "HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\LOOM\\0\\ConfigurationFiles";
const char kFrameworkKey[] = "Software\\Norvane\\KEL\\LOOM";

bool OpenNative(const QString& keyPath, plat::RegKey& key) {
  QString path = keyPath;
  path.replace('/', '\\');
  qsizetype cut = path.indexOf('\\');
  QString rootName = cut < 0 ? path : path.left(cut);
  plat::RegRoot root = plat::RegRootFromName(rootName.toUpper().toStdString());
  if (root == plat::RegRoot::None) return false;
  QString sub = cut < 0 ? QString() : path.mid(cut + 1);
  while (sub.endsWith('\\')) sub.chop(1);
  return plat::RegKey::Open(root, sub.toStdString(), plat::kKeyRead, key) == 0;
}

QVariant ToVariant(uint32_t type, const std::vector<uint8_t>& data) {
  switch (type) {
    case plat::kRegSz:
    case plat::kRegExpandSz: {
      std::string text(data.begin(), data.end());
      while (!text.empty() && text.back() == '\0') text.pop_back();
      return QString::fromStdString(text);
    }
    case plat::kRegDword:
      if (data.size() >= 4) {
        uint32_t v = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        return static_cast<int>(v);
      }
      return QVariant();
    case plat::kRegQword:
      if (data.size() >= 8) {
        qulonglong v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | data[i];
        return v;
      }
      return QVariant();
    default:
      return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
  }
}

}  // namespace

QVariant ReadRegistryValue(const QString& keyPath, const QString& name) {
  plat::RegKey key;
  if (!OpenNative(keyPath, key)) return QVariant();
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (key.QueryValue(name.toStdString(), &type, &data) != 0) return QVariant();
  return ToVariant(type, data);
}

QStringList ReadRegistryValueList(const QString& keyPath) {
  QStringList out;
  plat::RegKey key;
  if (!OpenNative(keyPath, key)) return out;
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; key.EnumValue(i, name, &type, &data) == 0; ++i)
    out << ToVariant(type, data).toString();
  std::vector<std::string> subs;
  for (uint32_t i = 0; key.EnumKey(i, name) == 0; ++i) subs.push_back(name);
  key.Close();
  QString base = keyPath;
  while (base.endsWith('\\') || base.endsWith('/')) base.chop(1);
  for (const std::string& sub : subs) out << ReadRegistryValueList(base + "\\" + QString::fromStdString(sub));
  return out;
}

StartupSettings::StartupSettings(const QString& path) : instancePath(path) { Load(); }

void StartupSettings::Load() {
  if (instancePath.isEmpty()) {
    configurationFilesKey = kDefaultConfigurationFilesKey;
  } else {
    configurationFilesKey = instancePath;
    if (!instancePath.endsWith('\\') && !instancePath.endsWith('/'))
      configurationFilesKey += instancePath.contains('/') ? "/" : "\\";
    configurationFilesKey += "ConfigurationFiles";
  }
  auto value = [&](const char* name) {
    return instancePath.isEmpty() ? QVariant() : ReadRegistryValue(instancePath, name);
  };
  QVariant v = value("ChannelId");
  if (v.isValid()) channelId = v.toInt();
  v = value("DelayLoadFamilyId");
  if (v.isValid()) delayLoadFamilyId = v.toInt();
  v = value("LoggingPath");
  if (v.isValid()) {
    loggingPath = v.toString();
  } else {
    std::string common;
    plat::Folders::ShellFolderPath(int(plat::ShellFolder::CommonAppData), common);
    QString folder = QString::fromStdString(common);
    QDir().mkpath(folder);
    loggingPath = folder + "/Norvane/Logs/LOOM/";
  }
  if (!loggingPath.endsWith('\\') && !loggingPath.endsWith('/'))
    loggingPath += loggingPath.contains('/') ? "/" : "\\";
  QString machineKey = QString("HKEY_LOCAL_MACHINE\\") + kFrameworkKey;
  v = value("AppendPidToLogFilename");
  if (v.isValid()) {
    appendPidToLogFilename = v.toBool();
  } else {
    QVariant m = ReadRegistryValue(machineKey, "AppendPIDToName");
    appendPidToLogFilename = m.isValid() && m != QVariant(0);
  }
  v = value("AppendToLog");
  appendToLog = v.isValid() ? v.toBool() : ReadRegistryValue(machineKey, "AppendToLog").toInt() != 0;
  v = value("LoggingLevel");
  if (v.isValid()) loggingLevel = v.toInt();
}

namespace {

struct LogState {
  std::mutex mutex;  // guards the two texts; never held across file work
  StartupSettings settings{QDir::currentPath()};
  QString processLogFileName;
  // What every message reads, without the lock: the level, and a count
  // raised with each new process file name, so a thread copies the name
  // again only when it changed.
  std::atomic<int> loggingLevel{settings.GetLoggingLevel()};
  std::atomic<unsigned> processLogFileNameChanges{0};
  QtMessageHandler previous = nullptr;
  // Qt's own handler, the debugger output's stand-in (standard error): it gets
  // the lines only when the person running the host asks for the trace there.
  QtMessageHandler qtDefault = nullptr;
  bool toStandardError = false;
  std::atomic<bool> installed{false};
};

LogState& State() {
  static LogState* state = new LogState;  // lives on for late messages at exit
  return *state;
}

const QString kPrefix = QStringLiteral("[LogLevel:");

constexpr int kLogLockWaitMs = 2000;

// "yyyy-MM-ddThh:mm:ss.zzz" in local time, into out (kStampSize bytes). The
// text up to the seconds is kept per thread and made again only when the
// second changes: the local-time conversion is the dearest part of a line.
constexpr size_t kStampSize = 23;

void LocalTimeStamp(char* out) {
  thread_local time_t t_second = -1;
  thread_local char t_prefix[64];
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != t_second) {
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    std::snprintf(t_prefix, sizeof t_prefix, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    t_second = now.tv_sec;
  }
  const int ms = static_cast<int>(now.tv_nsec / 1000000);
  std::memcpy(out, t_prefix, kStampSize - 4);
  out[kStampSize - 4] = '.';
  out[kStampSize - 3] = char('0' + ms / 100);
  out[kStampSize - 2] = char('0' + ms / 10 % 10);
  out[kStampSize - 1] = char('0' + ms % 10);
}

// How a waiting line's owner learns its fate: still queued, written, or asked
// to write for the process in its turn. kSleeping is set by an owner that
// gave up spinning and sleeps on the word, so only then is a wake-up sent.
constexpr uint32_t kQueued = 0;
constexpr uint32_t kWritten = 1;
constexpr uint32_t kWriteNext = 2;
constexpr uint32_t kSleeping = 4;

void WaitOn(std::atomic<uint32_t>& word, uint32_t value) {
  // Bounded, so a lost wake-up costs a pause rather than the thread.
  timespec bound{0, 100 * 1000 * 1000};
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, &bound, nullptr, 0);
}

void WakeOn(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A line on its way to its file. An empty file name marks a flush: it writes
// nothing and its owner waits until every line queued before it is written.
// The text keeps its room when the line is used again.
struct QueuedLine {
  QByteArray file;
  std::string line;
  QueuedLine* next = nullptr;
  size_t run = 0;      // the file's place in the batch being written
  size_t end = 0;      // where the line ends in its file's text of the batch
  bool waits = false;  // its owner waits to be told
  bool ok = false;
  std::atomic<uint32_t> state{kQueued};
};

// The threads of a process hand their lines to whichever of them writes at the
// moment, which writes all the lines queued meanwhile, file by file, in one
// write under one take of the shared lock, round after round until the queue
// is empty. A line is queued only while a thread writes, and that thread
// leaves only with the queue empty (or handed to a waiting thread), so a line
// handed in is written unless the process dies first; the process's exit, a
// fatal message and a crash signal wait for the queue (see below).
//
// Who waits for their line: a caller that asks to (a fatal message, a
// flush), and every caller once the queue holds kMaxQueued lines. After
// kRounds rounds the writer hands the writing to a waiting caller, and from
// then on callers wait until one has taken it, so no caller writes for
// others for long.
//
// The files stay open between batches; before each batch the path is looked
// at again, and a file that was moved, deleted or replaced there is closed
// and the path opened afresh, so a file can still be moved or deleted between
// lines and the next line starts a new one.
class LogLineWriter {
 public:
  // Queues a copy of the line, its first kStampSize bytes replaced by the time
  // stamp when stamped. A caller that waits returns the line's result; the
  // others true. A thread waits for one line at a time, in `own`, which it
  // keeps for its lines; a line that is not waited for takes one of the
  // spares, which the writing thread gives back: no allocation per line.
  bool Write(const QByteArray& file, QByteArrayView line, bool stamped, bool wait, QueuedLine& own) {
    QueuedLine* q = nullptr;
    bool write = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      write = !writing_;
      writing_ = true;
      const bool waits = write || wait || handOver_ || queued_ >= kMaxQueued;
      if (waits) {
        q = &own;
      } else if (spare_) {
        q = spare_;
        spare_ = q->next;
        --spares_;
      } else {
        q = new QueuedLine;
      }
      q->file = file;
      q->line.assign(line.data(), size_t(line.size()));
      // Stamped under the queue's lock: a process's lines stay in the order
      // of their times.
      if (stamped) LocalTimeStamp(q->line.data());
      q->next = nullptr;
      q->waits = waits;
      q->ok = false;
      q->state.store(kQueued, std::memory_order_relaxed);
      if (tail_)
        tail_->next = q;
      else
        head_ = q;
      tail_ = q;
      ++queued_;
      queuedCount_.fetch_add(1, std::memory_order_relaxed);
    }
    if (q != &own) return true;
    if (write || Await(*q) == kWriteNext) Drain();
    return q->ok;
  }

  // Returns once every line queued before is written.
  void Flush() {
    QueuedLine mark;
    Write(QByteArray(), QByteArrayView(), false, true, mark);
  }

  // For a crash: waits a bounded while for the writing thread to write the
  // lines queued so far. Async-signal-safe: atomics and sleeps only.
  void FlushFromSignal() {
    const quint64 queued = queuedCount_.load(std::memory_order_acquire);
    // A batch may wait up to kLogLockWaitMs for the shared lock.
    for (int ms = 0; ms < kLogLockWaitMs + 500 && writtenCount_.load(std::memory_order_acquire) < queued; ++ms) {
      if (::pthread_equal(writer_.load(std::memory_order_acquire), ::pthread_self())) return;
      timespec pause{0, 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }

 private:
  struct Run {
    const QByteArray* file;
    std::string text;
    int fd;
    size_t written;  // the bytes of the text in the file, up to a line's end
  };
  struct OpenFile {
    QByteArray path;
    int fd;
    dev_t device;
    ino_t inode;
    quint64 used;
  };

  // Waits to be told; a batch takes a few microseconds, so the state is
  // watched a while before sleeping, which would cost a wake-up each.
  static uint32_t Await(QueuedLine& q) {
    for (int spin = 0; spin < kSpins; ++spin) {
      uint32_t s = q.state.load(std::memory_order_acquire);
      if (s != kQueued) return s;
      CpuPause();
    }
    uint32_t s = kQueued;
    if (!q.state.compare_exchange_strong(s, kQueued | kSleeping, std::memory_order_acq_rel)) return s;
    while ((s = q.state.load(std::memory_order_acquire)) == (kQueued | kSleeping)) WaitOn(q.state, s);
    return s;
  }

  // After the exchange the owner may go on and free q: q is not touched again
  // but for the wake-up, which at worst wakes a word no one waits on.
  static void Tell(QueuedLine* q, uint32_t state) {
    if (q->state.exchange(state, std::memory_order_acq_rel) & kSleeping) WakeOn(q->state);
  }

  // Runs with the writing taken; the caller's own line is in the first round.
  void Drain() {
    writer_.store(::pthread_self(), std::memory_order_release);
    QueuedLine* done = nullptr;  // written lines nobody waits for, to keep as spares
    QueuedLine* extra = nullptr;  // beyond the spares kept
    for (int round = 0;; ++round) {
      QueuedLine* batch = nullptr;
      QueuedLine* heir = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        while (done) {
          QueuedLine* next = done->next;
          if (spares_ < kMaxSpares) {
            done->next = spare_;
            spare_ = done;
            ++spares_;
          } else {
            done->next = extra;
            extra = done;
          }
          done = next;
        }
        if (!head_) {
          writing_ = false;
          handOver_ = false;
          writer_.store(pthread_t(), std::memory_order_release);
        } else if (round >= kRounds) {
          for (QueuedLine* q = head_; q && !heir; q = q->next)
            if (q->waits) heir = q;
          // Without a waiting caller yet, the next ones wait: one of them
          // takes over after this round.
          handOver_ = !heir;
          if (heir) writer_.store(pthread_t(), std::memory_order_release);
        }
        if (head_ && !heir) {
          batch = head_;
          head_ = tail_ = nullptr;
          queued_ = 0;
        }
      }
      while (extra) {
        QueuedLine* next = extra->next;
        delete extra;
        extra = next;
      }
      if (heir) {
        // It stays queued, so its owner is there to take the writing over.
        Tell(heir, kWriteNext);
        return;
      }
      if (!batch) return;
      WriteBatch(batch);
      quint64 count = 0;
      for (QueuedLine* q = batch; q; ++count) {
        QueuedLine* next = q->next;  // read before q's owner may use it again
        if (q->waits) {
          Tell(q, kWritten);
        } else {
          q->next = done;
          done = q;
        }
        q = next;
      }
      writtenCount_.fetch_add(count, std::memory_order_release);
    }
  }

  // The lines of each file, in their order, in one write under one take of
  // the shared lock.
  void WriteBatch(QueuedLine* batch) {
    size_t used = 0;
    for (QueuedLine* q = batch; q; q = q->next) {
      if (q->file.isEmpty()) {
        q->ok = true;
        continue;
      }
      size_t r = 0;
      while (r < used && *runs_[r].file != q->file) ++r;
      if (r == used) {
        if (runs_.size() == used) runs_.emplace_back();
        runs_[r].file = &q->file;
        runs_[r].text.clear();
        runs_[r].fd = Descriptor(q->file);
        runs_[r].written = 0;
        ++used;
      }
      runs_[r].text.append(q->line);
      q->run = r;
      q->end = runs_[r].text.size();
    }
    if (used == 0) return;
    // The writing thread alone takes it, always around one write.
    plat::NamedMutex& shared = lock_;
    if (!shared.IsOpen()) shared.Open("LOOMLoggingProtector");
    // A holder that hangs does not silence the log: after the bound the lines
    // are written unguarded, still whole (one O_APPEND write each).
    const bool locked = shared.IsOpen() && shared.Lock(kLogLockWaitMs) == 0;
    for (size_t r = 0; r < used; ++r)
      if (runs_[r].fd >= 0) runs_[r].written = WriteWholeLines(runs_[r].fd, runs_[r].text);
    if (locked) shared.Unlock();
    for (QueuedLine* q = batch; q; q = q->next)
      if (!q->file.isEmpty()) q->ok = q->end <= runs_[q->run].written;
  }

  // Appends the lines and answers how many of their bytes are in the file,
  // up to the end of the last whole line. A write cut short (a full disk, a
  // limit on file sizes) leaves the start of a line, which is taken back: the
  // lines that did not fit are lost, and the next one starts a line of its
  // own rather than running on from a piece of another.
  static size_t WriteWholeLines(int fd, const std::string& text) {
    plat::FileSystem& files = plat::Files();
    // Lines that would pass the limit on file sizes are not begun (its
    // signal would end the program): only the whole lines that fit go.
    size_t fits = text.size();
    rlimit limit {};
    struct stat now {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && files.Stat(fd, &now) == 0) {
      const auto size = static_cast<unsigned long long>(now.st_size);
      const unsigned long long room = limit.rlim_cur > size ? limit.rlim_cur - size : 0;
      if (text.size() > room) {
        const size_t lastEnd = room == 0 ? std::string::npos : text.rfind('\n', size_t(room) - 1);
        fits = lastEnd == std::string::npos ? 0 : lastEnd + 1;
      }
    }
    size_t written = 0;
    while (written < fits) {
      const ssize_t n = files.Write(fd, text.data() + written, fits - written);
      if (n > 0) {
        written += size_t(n);
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    if (written == text.size() || written == 0) return written;
    const size_t lastEnd = text.rfind('\n', written - 1);
    const size_t whole = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    // The file's offset is the end of the bytes just appended: they are taken
    // back only while nothing of another writer follows them.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    if (whole < written && end >= off_t(written) && files.Stat(fd, &st) == 0 && st.st_size == end)
      files.Truncate(fd, end - off_t(written - whole));
    return whole;
  }

  // The open file for a path, opened again when what the path names is not
  // the file held open (or nothing, or a link: never followed). A close is
  // not checked: each line learnt at its write whether it is in the file, and
  // a close tells nothing a line could still act on.
  int Descriptor(const QByteArray& path) {
    plat::FileSystem& files = plat::Files();
    auto entry = std::find_if(open_.begin(), open_.end(), [&](const OpenFile& f) { return f.path == path; });
    struct stat st {};
    const bool present = files.StatAt(AT_FDCWD, path.toStdString(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (entry != open_.end()) {
      if (present && st.st_dev == entry->device && st.st_ino == entry->inode) {
        entry->used = ++uses_;
        return entry->fd;
      }
      files.Close(entry->fd);
      open_.erase(entry);
    }
    int fd = files.Open(path.toStdString(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (files.Stat(fd, &st) != 0) {
      files.Close(fd);
      return -1;
    }
    if (open_.size() >= kOpenFiles) {
      auto oldest = std::min_element(open_.begin(), open_.end(),
                                     [](const OpenFile& a, const OpenFile& b) { return a.used < b.used; });
      files.Close(oldest->fd);
      open_.erase(oldest);
    }
    open_.push_back(OpenFile{path, fd, st.st_dev, st.st_ino, ++uses_});
    return fd;
  }

  std::mutex mutex_;  // guards the queue, the spares and the fields between them
  QueuedLine* head_ = nullptr;
  QueuedLine* tail_ = nullptr;
  bool writing_ = false;
  bool handOver_ = false;
  int queued_ = 0;
  QueuedLine* spare_ = nullptr;
  int spares_ = 0;
  // Lines queued and lines written since the start: batches are written in
  // the order of the queue, so every line up to the written count is in.
  std::atomic<quint64> queuedCount_{0};
  std::atomic<quint64> writtenCount_{0};
  std::atomic<pthread_t> writer_{};
  // Used by the writing thread alone.
  plat::NamedMutex lock_;
  std::vector<Run> runs_;
  std::vector<OpenFile> open_;
  quint64 uses_ = 0;
  static constexpr int kSpins = 2000;
  static constexpr int kRounds = 8;
  static constexpr int kMaxQueued = 4096;
  static constexpr int kMaxSpares = 1024;
  static constexpr size_t kOpenFiles = 8;
};

LogLineWriter* g_lineWriter = nullptr;

// The crash signals: each waits for the queue, then goes on to what was
// installed before (raised again, or the faulting instruction run again).
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previousActions[std::size(kCrashSignals)];

void OnCrashSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (LogLineWriter* writer = g_lineWriter) writer->FlushFromSignal();
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    if (kCrashSignals[i] == signal) ::sigaction(signal, &g_previousActions[i], nullptr);
  // A signal sent (abort, kill) is not sent again by returning: raise it, to
  // be delivered once this handler returns.
  if (info == nullptr || info->si_code <= 0) ::raise(signal);
  errno = savedErrno;
}

void FlushAtExit() {
  if (LogLineWriter* writer = g_lineWriter) writer->Flush();
}

LogLineWriter& LineWriter() {
  // Lives on for late messages at exit. A child made by fork starts with a
  // writer of its own: the threads that wrote or waited in the old one are
  // not there, and its mutex may have been taken when the process forked.
  static bool made = [] {
    g_lineWriter = new LogLineWriter;
    ::pthread_atfork(nullptr, nullptr, [] { g_lineWriter = new LogLineWriter; });
    std::atexit(FlushAtExit);
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
      struct sigaction action {};
      action.sa_sigaction = OnCrashSignal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(kCrashSignals[i], &action, &g_previousActions[i]);
    }
    return true;
  }();
  (void)made;
  return *g_lineWriter;
}

// What a thread keeps between its lines. At exit a thread's own objects are
// destroyed before the process's, whose destructors may still log: a thread
// whose objects are gone makes do with fresh ones for each line.
thread_local bool t_threadLogGone = false;

struct ThreadLog {
  QString file;  // the thread's own log file, once it opened one
  bool hasFile = false;
  QString processFile;
  unsigned processFileChanges = ~0u;
  QByteArray line;
  QByteArray threadId;
  QString name;
  QByteArray localName;
  QueuedLine own;
  ThreadLog()
      : threadId(' ' + QByteArray::number(quint64(reinterpret_cast<quintptr>(QThread::currentThreadId()))) +
                 ' ') {}
  ~ThreadLog() { t_threadLogGone = true; }
};

thread_local ThreadLog t_threadLog;

StartupSettings CurrentSettings() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().settings;
}

}  // namespace

namespace FrameworkLog {

void SetLogSettings(const StartupSettings& settings) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().settings = settings;
  State().loggingLevel.store(settings.GetLoggingLevel(), std::memory_order_relaxed);
}

void SetProcessLogFileName(const QString& name) {
  QString file = MakeLogFileName(name);
  std::lock_guard<std::mutex> lock(State().mutex);
  State().processLogFileName = file;
  State().processLogFileNameChanges.fetch_add(1, std::memory_order_release);
}

QString MakeLogFileName(const QString& name) {
  StartupSettings settings = CurrentSettings();
  QString folder = settings.GetLoggingPath();
  // Folders are readable by everyone and writable by their owner alone.
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
  QString base = name;
  base.replace('\\', '/');
  base = base.mid(base.lastIndexOf('/') + 1);
  QString file = folder + base;
  if (settings.GetAppendPidToLogFilename()) file += "_" + QString::number(QCoreApplication::applicationPid());
  return file + ".log";
}

void OpenThreadLogFile(const QString& name) {
  StartupSettings settings = CurrentSettings();
  QString file = MakeLogFileName(name);
  if (!t_threadLogGone) {
    t_threadLog.file = file;
    t_threadLog.hasFile = true;
  }
  // Lines this thread handed in before belong to the file as it was.
  LineWriter().Flush();
  if (!settings.GetAppendToLog()) {
    struct stat st;
    // Only the file itself goes; a link in its place is removed, never followed.
    if (lstat(file.toLocal8Bit().constData(), &st) == 0) ::unlink(file.toLocal8Bit().constData());
  }
  if (settings.GetLoggingLevel() == 4) return;
  // Through the process's writer as every line, so that a line the disk has
  // no room for is lost whole.
  const QByteArray line = "Log started on " +
                          QDateTime::currentDateTime().toString("yyyy-MM-ddThh:mm:ss").toUtf8() + "\n";
  QueuedLine own;
  LineWriter().Write(file.toLocal8Bit(), line, false, true, own);
}

int LogLevelOfMessage(QtMsgType type, const QString& message) {
  if (!message.startsWith(kPrefix)) return type;
  static const QRegularExpression expression(QStringLiteral("\\[LogLevel:(\\w+)\\]"));
  QRegularExpressionMatch match = expression.match(message);
  if (!match.hasMatch() || match.lastCapturedIndex() < 1) return type;
  QString word = match.captured(1);
  if (word == "Debug") return 0;
  if (word == "Warning") return 1;
  if (word == "Critical") return 2;
  if (word == "Fatal") return 3;
  if (word == "System") return 2;
  return type;
}

QString LogLevelLabel(int type) {
  switch (type) {
    case 0: return QStringLiteral("Debug:    ");
    case 1: return QStringLiteral("Warning:  ");
    case 2: return QStringLiteral("Critical: ");
    case 3: return QStringLiteral("Fatal:    ");
    default: return QStringLiteral("System:   ");
  }
}

namespace {

// Makes the line and hands it to the process's writer; with wait, returns
// once it is in the file (and every line queued before it).
bool AppendLine(ThreadLog& thread, const QString& fileName, QtMsgType type, const QString& message,
                bool wait) {
  static constexpr const char* kLabels[] = {"Debug:    ", "Warning:  ", "Critical: ", "Fatal:    ",
                                            "System:   "};
  // The stamp's place is kept and filled in as the line joins the queue, so
  // a file's lines from this process stay in the order of their times. The
  // line is made in the thread's buffer, which keeps its room.
  QByteArray& line = thread.line;
  line.resize(qsizetype(kStampSize));
  line += thread.threadId;
  line += kLabels[type >= 0 && type <= 3 ? type : 4];
  const qsizetype start = line.size();
  line.resize(start + message.size() * 3 + 1);
  QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
  char* end = encoder.appendToBuffer(line.data() + start, message);
  *end++ = '\n';
  line.resize(end - line.constData());
  // The file's name in the system's encoding, made again only when it changes.
  if (fileName != thread.name) {
    thread.name = fileName;
    thread.localName = fileName.toLocal8Bit();
  }
  return LineWriter().Write(thread.localName, line, true, wait, thread.own);
}

}  // namespace

bool WriteLogLine(const QString& fileName, QtMsgType type, const QString& message) {
  if (t_threadLogGone) {
    ThreadLog fresh;
    return AppendLine(fresh, fileName, type, message, true);
  }
  return AppendLine(t_threadLog, fileName, type, message, true);
}

void LogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  LogState& state = State();
  const int level = state.loggingLevel.load(std::memory_order_relaxed);
  if (level == 4) return;
  if (LogLevelOfMessage(type, message) < level) return;
  std::unique_ptr<ThreadLog> fresh;
  if (t_threadLogGone) fresh = std::make_unique<ThreadLog>();
  ThreadLog& thread = fresh ? *fresh : t_threadLog;
  const QString* file = &thread.file;
  if (!thread.hasFile) {
    if (state.processLogFileNameChanges.load(std::memory_order_acquire) != thread.processFileChanges) {
      std::lock_guard<std::mutex> lock(state.mutex);
      thread.processFile = state.processLogFileName;
      thread.processFileChanges = state.processLogFileNameChanges.load(std::memory_order_relaxed);
    }
    file = &thread.processFile;
  }
  // The caller goes on once its line is queued; a fatal message, after which
  // the process ends, waits until it and every line before it are written.
  if (!file->isEmpty()) AppendLine(thread, *file, type, message, type == QtFatalMsg);
  QtMessageHandler previous = state.previous;
  if (previous == state.qtDefault && !state.toStandardError && type != QtFatalMsg) return;
  if (previous) {
    previous(type, context, message);
  } else {
    QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    fwrite(text.constData(), 1, size_t(text.size()), stderr);
  }
}

void Install() {
  LogState& state = State();
  if (!state.qtDefault) {
    // Installing "none" puts Qt's own handler back, and installing the
    // current one again answers it.
    QtMessageHandler current = qInstallMessageHandler(nullptr);
    state.qtDefault = qInstallMessageHandler(current);
  }
  const QByteArray asked = qgetenv("NV_HOSTER_TRACE_STDERR");
  state.toStandardError = !asked.isEmpty() && asked != "0";
  QtMessageHandler old = qInstallMessageHandler(LogMessageHandler);
  if (old != LogMessageHandler) state.previous = old;
  state.installed = true;
}

void Uninstall() {
  State().installed = false;
  qInstallMessageHandler(State().previous);
}

bool DebugLinesKeptToRule() {
  const LogState& state = State();
  return state.installed.load() || state.toStandardError;
}

}  // namespace FrameworkLog
