#pragma once
// The machine block every start writes into the log (processor, memory, BIOS,
// system version, Office programs, mail programs), the texts the support
// archive adds, and the version detection behind them.
#include <QString>
#include <QStringList>
#include <cstdint>

// The system's version and its classification into the toolkit's kinds. Here
// the version is a fixed 10.0 on the Windows NT platform, a workstation, and
// the distribution's PRETTY_NAME stands in the service-pack name; the system is
// no Windows kind of the table (kind 0).
class SystemInfo {
 public:
  SystemInfo() { Detect(); }
  virtual ~SystemInfo() = default;

  bool Detect();
  int32_t GetKind() const { return m_kind; }
  uint32_t GetMajorVersion() const { return m_major; }
  uint32_t GetMinorVersion() const { return m_minor; }
  uint32_t GetBuildNumber() const { return m_build; }
  uint32_t GetPlatformId() const { return m_platformId; }
  bool IsNT() const { return m_platformId == 2; }
  bool Is9x() const { return m_platformId == 1; }
  bool IsWin32s() const { return m_platformId == 0; }
  QString GetServicePackText() const { return m_servicePackText; }

  // The classification of a version record (the Windows kinds table).
  struct VersionRecord {
    uint32_t major = 0, minor = 0, build = 0, platformId = 0;
    QString servicePackName;
    uint16_t suiteMask = 0;
    uint8_t productType = 0;
  };
  static int32_t KindOf(const VersionRecord& record, bool extended, QString* servicePackText);
  static QString KindName(int32_t kind);

 private:
  int32_t m_kind = 0;
  QString m_servicePackText;
  uint32_t m_major = 0, m_minor = 0, m_build = 0, m_platformId = 0;
  bool m_extended = false;
};

class SystemReport {
 public:
  // Logs the block at level 2 (category 1); always true.
  bool Write();
};

QString CpuName();
QString RamText();
QString WindowsVersionText();
QStringList BiosLines();
QStringList OfficeLines();
QStringList InstalledMailers();
QString OfficeVersionName(int64_t major);

// Texts of the support archive.
QString WindowsVersionName();
QString MemoryText();
QString DiskText();

// Free bytes available to the caller and total bytes of the file system
// holding the path; both all-ones when it cannot be read.
struct DiskSpace {
  uint64_t freeBytes = ~uint64_t{0};
  uint64_t totalBytes = ~uint64_t{0};
};
DiskSpace DiskFreeSpace(const QString& path);
uint64_t DiskFree(const QString& path);
uint64_t DiskTotal(const QString& path);
// The host name; empty when it cannot be read.
QString ComputerName();

// Physical memory and this process's own: working set, private memory and
// their peaks, in megabytes.
QString ProcessMemoryText();
// Version tests, each worked out once per process.
bool IsWindows7();
bool IsVistaOrLater();
// Whether this process is a 32-bit program on a 64-bit system.
bool IsWow64();
// Whether the registry holds the 32-bit view's key of a 64-bit system.
bool IsWow64ByRegistry();
QString EmptyText();
