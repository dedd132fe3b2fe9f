#pragma once
// Shared by the local vault's tests: a vault on a fresh folder, records, file
// facts, and a snapshot of a tree to show that an operation touched nothing.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWVaultConfig.h"
#include "agent/vaults/C_KWVaultLocal.h"
#include "platform/FileAttributes.h"
#include "test/support/TestSupport.h"

namespace vltest {

// The backup rules leave the temporary folder out: the tests' trees, below
// PLAT_ROOT in /tmp, must not lie in it.
inline void MoveTempFolder() {
  const std::string temp = nvtest::PlatRoot() + "/Temp";
  QDir().mkpath(QString::fromStdString(temp));
  ::setenv("TMPDIR", temp.c_str(), 1);
}

inline QString NewDir(const char* hint = "v") {
  MoveTempFolder();
  return QString::fromStdString(nvtest::MakeTempDir(hint)) + "/";
}

inline std::unique_ptr<C_KWVaultLocal> VaultOn(const QString& root) {
  auto vault = std::make_unique<C_KWVaultLocal>();
  C_KWVaultLocalConfig config(root);
  vault->Init(&config);
  return vault;
}

inline void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(path.left(path.lastIndexOf('/')));
  nvtest::WriteFile(path.toStdString(), bytes.toStdString());
}

inline QByteArray Read(const QString& path) {
  return QByteArray::fromStdString(nvtest::ReadFile(path.toStdString()));
}

inline void SetAttributes(const QString& path, uint32_t bits) {
  plat::FileAttributes::Set(QFile::encodeName(path).toStdString(), bits);
}

inline uint32_t Attributes(const QString& path) {
  uint32_t a = 0;
  plat::FileAttributes::Get(QFile::encodeName(path).toStdString(), a);
  return a;
}

inline std::unique_ptr<C_KWDataFileInfo> FileRecord(const QString& vaultPath, int32_t vault = 5) {
  return std::make_unique<C_KWDataFileInfo>(vaultPath, vault, QStringLiteral("-"));
}
inline std::unique_ptr<C_KWDataFolderInfo> FolderRecord(const QString& vaultPath, int32_t vault = 5) {
  return std::make_unique<C_KWDataFolderInfo>(vaultPath, vault, QStringLiteral("-"));
}

// Every path below a folder with its content (folders as "<dir>").
inline QMap<QString, QByteArray> Snapshot(const QString& folder) {
  QMap<QString, QByteArray> out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    out[path] = QFileInfo(path).isDir() ? QByteArray("<dir>") : Read(path);
  }
  return out;
}

// Every path below a folder (the folder too) with all that root could change
// about it: content, mode, owner, times (the change time too) and the stored
// attribute bits. Links are described, not followed.
inline QMap<QString, QString> Facts(const QString& folder) {
  QMap<QString, QString> out;
  QStringList paths{folder};
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths << it.next();
  for (const QString& path : paths) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) continue;
    char stored[32] = {};
    const ssize_t n =
        ::lgetxattr(native.constData(), "user.norvane.attrib", stored, sizeof stored - 1);
    QString text = QString::asprintf(
        "mode %o uid %u gid %u size %lld mtime %lld.%09ld ctime %lld.%09ld attrib %s", st.st_mode,
        st.st_uid, st.st_gid, static_cast<long long>(st.st_size),
        static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
        static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec, n > 0 ? stored : "-");
    if (S_ISREG(st.st_mode))
      text += QStringLiteral(" content ") + QString::fromLatin1(Read(path).toHex());
    out[path] = text;
  }
  return out;
}

// The second user of the race tests.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

// Hands a path to the second user, as a folder or file of its own would be.
inline bool GiveToNobody(const QString& path) {
  return ::lchown(QFile::encodeName(path).constData(), kNobody, kNoGroup) == 0;
}

// A process of the second user "nobody", with no capability left, that runs
// `step` round after round while the test acts as root: the other user's
// side of a race. What it needs of the test's folders it opens before it
// becomes nobody (its descriptors then act with nobody's rights only). It
// ends when Stop is called, when the test process ends, or after `rounds`
// rounds or a minute, whichever comes first, so that it never outlives a
// failed test for long.
class NobodyLoop {
 public:
  template <typename Step>
  explicit NobodyLoop(Step step, long rounds = 50'000'000) {
    void* shared =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    m_shared = new (shared) Shared;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      // setresuid from root to nobody clears every capability.
      bool ok = ::setgroups(0, nullptr) == 0 && ::setresgid(kNoGroup, kNoGroup, kNoGroup) == 0 &&
                ::setresuid(kNobody, kNobody, kNobody) == 0 && ::geteuid() == kNobody;
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct caps[2]{};
      ok = ok && ::syscall(SYS_capget, &header, caps) == 0 && caps[0].effective == 0 &&
           caps[1].effective == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 &&
           ::getppid() == parent;
      const char c = ok ? '1' : '0';
      (void)!::write(ready[1], &c, 1);
      ::close(ready[1]);
      const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      for (long round = 0; ok && round < rounds && !m_shared->stop.load(); ++round) {
        step(round);
        m_shared->rounds.fetch_add(1);
        if ((round & 1023) == 0 && std::chrono::steady_clock::now() > end) break;
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    m_ok = m_pid > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
  }
  ~NobodyLoop() {
    Stop();
    if (m_shared) ::munmap(m_shared, sizeof(Shared));
  }
  NobodyLoop(const NobodyLoop&) = delete;
  NobodyLoop& operator=(const NobodyLoop&) = delete;

  // Whether the process runs as nobody without capabilities.
  bool Ok() const { return m_ok; }
  // The rounds done so far.
  long Rounds() const { return m_shared ? m_shared->rounds.load() : 0; }
  // Ends the loop and waits for the process (it stops after its current round).
  void Stop() {
    if (m_shared) m_shared->stop.store(true);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  struct Shared {
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
  };
  Shared* m_shared = nullptr;
  pid_t m_pid = -1;
  bool m_ok = false;
};

// Needs root: the tests act as root against a real second user.
#define VLTEST_NEEDS_ROOT()                                                          \
  do {                                                                               \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act against a second user"; \
  } while (0)

// Boots an agent centre (log, settings, command switch) from the local test
// installation, which leaves big files out of listings.
inline C_KWAppCenter* BootCentre() {
  const QString install = QString::fromStdString(nvtest::PlatRoot()) + "/install/";
  QDir().mkpath(install);
  QFile::copy(QString(NV_TEST_DATA_DIR) + "/local/CoreConf.ini", install + "CoreConf.ini");
  nvtest::WriteFile((install + "options.txt").toStdString(), "LogLevel=5\n");
  BootstrapAppCenter(11, 7, install);
  return TheAppCenter();
}

}  // namespace vltest
