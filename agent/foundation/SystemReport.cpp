/*
 * Gathers facts about the system, processor, memory, disks and installed programs and turns them
 * into report texts. SystemReport::Write runs the line builders in a fixed order and sends their
 * output to the log through ReportLine; the other text functions return their answers to the
 * caller. Memory and processor figures come from /proc, the firmware lines from /sys, and the
 * office and mail programs from C_KWRegistry. SystemInfo::Detect fills a Windows-style version
 * record, from which KindOf derives the service-pack text. Few results are kept between calls: the
 * version answers held by Remember and the highest private memory seen by ProcessMemoryText.
 */
#include "agent/foundation/SystemReport.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <atomic>

#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/KWBuild.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWText.h"

namespace {

// One "name : value" field of a /proc text (the first one); none when absent.
bool ProcField(const QByteArray& text, const char* name, QByteArray& value) {
  // The name must match the whole text before the first colon once blanks are trimmed, so "model
  // name\t: X" is found by "model name". Later colons stay in the value. When the field is absent,
  // value keeps what it held before.
  for (const QByteArray& line : text.split('\n')) {
    const int colon = line.indexOf(':');
    if (colon < 0 || line.left(colon).trimmed() != name) continue;
    value = line.mid(colon + 1).trimmed();
    return true;
  }
  return false;
}

// An unreadable file and an empty one both give empty bytes; callers that must tell them apart
// pass ok.
QByteArray ReadSmallFile(const QString& path, bool* ok = nullptr) {
  QFile file(path);
  const bool opened = file.open(QIODevice::ReadOnly);
  if (ok) *ok = opened;
  return opened ? file.readAll() : QByteArray();
}

// Both figures are in bytes and stay 0 when /proc/meminfo cannot be read or lacks the field.
struct Memory {
  uint64_t total = 0;
  uint64_t available = 0;
};

Memory ReadMemory() {
  Memory m;
  const QByteArray text = ReadSmallFile(QStringLiteral("/proc/meminfo"));
  QByteArray value;
  // The figures are in kB.
  if (ProcField(text, "MemTotal", value)) m.total = value.split(' ').value(0).toULongLong() * 1024;
  // This is the kernel's estimate of what new programs can use, including cache it can reclaim, so
  // it is normally higher than the strictly unused memory.
  if (ProcField(text, "MemAvailable", value))
    m.available = value.split(' ').value(0).toULongLong() * 1024;
  return m;
}

QString PrettyName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    bool ok = false;
    const QByteArray text = ReadSmallFile(QString::fromLatin1(path), &ok);
    // The second path is tried when the first cannot be opened, and also when it opens but has no
    // PRETTY_NAME line.
    if (!ok) continue;
    for (const QByteArray& line : text.split('\n')) {
      if (!line.startsWith("PRETTY_NAME=")) continue;
      // The 12 skips "PRETTY_NAME=". A leading quote is taken to have a partner at the end, so
      // both outer characters go; the size test keeps a lone quote from being cut.
      QByteArray value = line.mid(12).trimmed();
      if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')))
        value = value.mid(1, value.size() - 2);
      return QString::fromUtf8(value);
    }
  }
  return QString();
}

QString Fixed3(double value) { return QString::number(value, 'f', 3); }

// A process-wide answer worked out once: computed, then the value.
struct OnceFlag {
  std::atomic<bool> computed{false};
  std::atomic<bool> value{false};
};

// No lock is held, so two threads arriving together may both run work, which must therefore give
// the same answer each time. It is a plain function pointer, so the lambdas passed in cannot
// capture anything.
bool Remember(OnceFlag& flag, bool (*work)()) {
  if (!flag.computed.load()) {
    // The value has to be stored before computed is set; in the other order a second thread could
    // see computed as true and return the initial false.
    flag.value = work();
    flag.computed = true;
  }
  return flag.value.load();
}

// The kernel's machine: a 64-bit one runs 64-bit programs.
bool Is64BitSystem() {
  if (sizeof(void*) == 8) return true;
  struct utsname name {};
  if (::uname(&name) != 0) return false;
  const QByteArray machine(name.machine);
  // Covers names such as x86_64 and aarch64; s390x is 64-bit too but has no "64" in its name.
  return machine.contains("64") || machine == "s390x";
}

void ReportLine(const QString& line) {
  if (KWLogWanted(2)) KWLog(2, 1, 0, line);
}

}  // namespace

// Maps a version record to an index into the table of KindName. The platform decides first, then
// major and minor give a general kind, and an extended record refines it by product type and suite
// bits. The returns before the end leave servicePackText empty, so only platform 2 records other
// than 6.0 get a text.
int32_t SystemInfo::KindOf(const VersionRecord& r, bool extended, QString* servicePackText) {
  int32_t kind = 0;
  if (servicePackText) servicePackText->clear();
  if (r.platformId == 0) return 23;
  if (r.platformId == 1) {
    if (r.major != 4) return 0;
    // The letter sits in the second character of the service-pack name: 4.0 with " B" gives 2,
    // 4.10 with " A" gives 4. A shorter name yields a null character, which matches no letter.
    const QChar second = r.servicePackName.size() > 1 ? r.servicePackName[1] : QChar();
    if (r.minor == 0) return second == 'C' || second == 'B' ? 2 : 1;
    if (r.minor == 10) return second == 'A' ? 4 : 3;
    if (r.minor == 90) return 5;
    return 0;
  }
  if (r.platformId != 2) return 0;
  if (r.major == 5) {
    if (r.minor == 2) kind = 19;
    else if (r.minor == 1) kind = 16;
    else if (r.minor == 0) kind = 11;
  } else if (r.major <= 4) {
    kind = 6;
  }
  if (r.major == 6 && r.minor == 0) return 24;
  if (extended) {
    if (r.productType == 1) {
      if (r.major == 4) kind = 8;
      else if (r.suiteMask & 0x200) {
        if (r.minor == 1) kind = 17;
      } else if (r.minor == 1) kind = 18;
      else if (r.minor == 0) kind = 12;
    } else if (r.productType == 3) {
      // The order of the tests matters when several bits are set: on 5.2 a mask of 0x82 gives 21,
      // because 0x80 is tried before 2. The 0x400 test asks for that exact mask, so one more bit
      // leads to 19.
      if (r.major == 5 && r.minor == 2)
        kind = (r.suiteMask & 0x80) ? 21 : (r.suiteMask & 2) ? 20 : r.suiteMask == 0x400 ? 22 : 19;
      else if (r.major == 5 && r.minor == 0)
        kind = (r.suiteMask & 0x80) ? 14 : (r.suiteMask & 2) ? 15 : 13;
      else
        kind = (r.suiteMask & 2) ? 10 : 9;
    }
  }
  // "Service Pack 2" with build 2600 gives "Service Pack 2 (Build 2600)" and a line end. Only the
  // low 16 bits of the build are shown.
  if (servicePackText) {
    *servicePackText = QStringLiteral("%1 (Build %2)\n").arg(r.servicePackName).arg(r.build & 0xFFFF);
    servicePackText->truncate(127);
  }
  return kind;
}

QString SystemInfo::KindName(int32_t kind) {
  static const char* const names[] = {
      "Win_Unknown", "Win95", "Win95_OSR2", "Win98", "Win98_SE", "WinMe", "WinNT_Unknown",
      "WinNT_351", "WinNT_40_Workstation", "WinNT_40_Server", "WinNT_40_Server_Enterprise",
      "Win2000_Unknown", "Win2000_Professional", "Win2000_Server", "Win2000_Server_Datacenter",
      "Win2000_Server_Advanced", "WinXP_Unknown", "WinXP_Home", "WinXP_Professional",
      "WinServer2003", "WinServer2003_Enterprise", "WinServer2003_Datacenter",
      "WinServer2003_WebEdition", "Win32s", "Windows Vista"};
  // The position in the table is the kind that KindOf returns, so a new name belongs at the end
  // and this upper bound has to grow with it.
  if (kind < 0 || kind > 24) return QStringLiteral("Unknow");
  return QString::fromLatin1(names[kind]);
}

bool SystemInfo::Detect() {
  VersionRecord r;
  r.major = 10;
  r.minor = 0;
  r.build = 0;
  // Platform 2 together with a version other than 6.0 makes KindOf run through to the step that
  // writes the service-pack text; its returned kind is dropped.
  r.platformId = 2;
  r.productType = 1;
  r.servicePackName = PrettyName();
  m_major = r.major;
  m_minor = r.minor;
  m_build = r.build;
  m_platformId = r.platformId;
  m_extended = true;
  KindOf(r, true, &m_servicePackText);
  // The table classifies Windows versions, and the stand-in 10.0 record would
  // read as Windows 2000 there: the system the agent runs on is none of them,
  // and the distribution's name in the service-pack text says which it is.
  m_kind = 0;
  return true;
}

QString OfficeVersionName(int64_t major) {
  // A text that StringToInt64 could not read arrives as 0 and lands here.
  if (major < 7) return QStringLiteral("unknown old version ( older than office 95 )");
  switch (major) {
    case 7: return QStringLiteral("95");
    case 8: return QStringLiteral("97");
    case 9: return QStringLiteral("2000");
    case 10: return QStringLiteral("XP");
    case 11: return QStringLiteral("2003");
    case 12: return QStringLiteral("2007");
    case 14: return QStringLiteral("2010");
    default: return QStringLiteral("unknown recent version ( more recent than office 2007 )");
  }
}

QString CpuName() {
  bool ok = false;
  const QByteArray text = ReadSmallFile(QStringLiteral("/proc/cpuinfo"), &ok);
  if (!ok) return QStringLiteral("unknown CPU");
  QByteArray value;
  // Processors without a model name (some ARM ones) give the empty text, as an
  // opened key without the value does.
  ProcField(text, "model name", value);
  return QString::fromUtf8(value);
}

QString RamText() {
  const Memory m = ReadMemory();
  return QStringLiteral("Free RAM : ") + SizeText(m.available, 3) + QStringLiteral(" / ") +
         SizeText(m.total, 3);
}

QString WindowsVersionText() {
  SystemInfo info;
  QString text = QStringLiteral("%1.%2.%3 ( ")
                     .arg(info.GetMajorVersion())
                     .arg(info.GetMinorVersion())
                     .arg(info.GetBuildNumber());
  // The version is matched as text, so 4.10 and 4.1 stay different, which they would not as
  // decimal numbers. A pair missing from the table keeps the "unknow" name.
  const QString pair = QStringLiteral("%1.%2").arg(info.GetMajorVersion()).arg(info.GetMinorVersion());
  static const struct {
    const char* pair;
    const char* name;
  } names[] = {{"4.0", "Windows 95 or NT4"}, {"4.10", "Windows 98"},
               {"4.90", "Windows ME"},        {"5.0", "Windows 2000"},
               {"5.1", "Windows XP"},         {"5.2", "Windows Server 2003"},
               {"6.0", "Windows Vista"},      {"6.1", "Windows 7"}};
  QString name = QStringLiteral("unknow Windows version");
  for (const auto& n : names)
    if (pair == QLatin1String(n.pair)) name = QString::fromLatin1(n.name);
  // A named copy is needed because TrimLineEnds changes its argument; it takes off the line end
  // that KindOf appends, which would otherwise split the report line.
  QString servicePack = info.GetServicePackText();
  text += name + QLatin1Char(' ') + TrimLineEnds(servicePack);
  // The 64-bit build always runs on a 64-bit system; the 32-bit one asks.
  const bool system64 = KWBuild::Is32Bit() ? IsWow64() : Is64BitSystem();
  text += system64 ? QStringLiteral(" 64bit )") : QStringLiteral(" 32bit )");
  return text;
}

QStringList BiosLines() {
  QStringList lines;
  const QString dmi = QStringLiteral("/sys/class/dmi/id/");
  // One of the two files is enough to go on; a field whose own file is missing then shows its
  // label with nothing after it.
  if (!QFile::exists(dmi + QStringLiteral("bios_version")) &&
      !QFile::exists(dmi + QStringLiteral("product_name")))
    return lines;
  auto field = [&](const char* name) {
    return QString::fromUtf8(ReadSmallFile(dmi + QString::fromLatin1(name)).trimmed());
  };
  lines << QStringLiteral("Identifier : ") + field("product_name")
        << QStringLiteral("Bios version : ") + field("bios_version")
        << QStringLiteral("Bios date : ") + field("bios_date");
  return lines;
}

QStringList OfficeLines() {
  static const struct {
    const char* key;
    const char* prefix;
    const char* missing;
  } programs[] = {
      {"Outlook.Application\\CurVer", "MS Outlook ", "MS Outlook not found"},
      {"Excel.Application\\CurVer", "MS Excel ", "MS Excel not found"},
      {"Word.Application\\CurVer", "MS Word ", "MS Word not found"},
      {"Access.Application\\CurVer", "MS Access ", "MS Access not found"}};
  QStringList lines;
  for (const auto& p : programs) {
    C_KWRegistry registry;
    registry.Open(RootKey::ClassesRoot, QString::fromLatin1(p.key));
    if (!registry.IsOpen() && !registry.IsOpen32()) {
      lines << QString::fromLatin1(p.missing);
      continue;
    }
    bool found = false;
    const QString value = registry.QueryString(QString(), found);
    if (found || !value.isEmpty()) {
      // The version is the third part: "Excel.Application.12" gives "MS Excel 2007 12". A value
      // with another number of parts, or a third part that is not a number, adds no line.
      const QStringList parts = value.split(QLatin1Char('.'));
      if (parts.size() == 3 && IsInteger(parts[2]))
        lines << QString::fromLatin1(p.prefix) + OfficeVersionName(StringToInt64(parts[2])) +
                     QLatin1Char(' ') + parts[2];
    }
    registry.Close();
  }
  return lines;
}

QStringList InstalledMailers() {
  C_KWRegistry registry;
  registry.m_logErrors = true;
  QStringList list;
  registry.Open(RootKey::LocalMachine, QStringLiteral("Software\\Clients\\Mail"));
  if (registry.IsOpen()) list = registry.EnumSubKeysOrValues(true, 0);
  // The second list is appended without removing duplicates, so a name present in both appears
  // twice.
  if (registry.IsOpen32()) list += registry.EnumSubKeysOrValues(true, 1);
  registry.Close();
  // Entries are changed in place: those containing "Thunderbird" get the version added, and keep
  // their plain name when its key cannot be opened.
  for (QString& entry : list) {
    if (!entry.contains(QLatin1String("Thunderbird"))) continue;
    C_KWRegistry bird;
    bird.Open(RootKey::LocalMachine, QStringLiteral("Software\\Mozilla\\Mozilla Thunderbird"));
    if (!bird.IsOpen() && !bird.IsOpen32()) continue;
    bool found = false;
    QString version;
    if (bird.IsOpen()) {
      version = bird.QueryString(QStringLiteral("CurrentVersion"), found);
      entry += QLatin1Char(' ') + version;
    }
    // The second key is asked only when the first gave no version, so one found there is not added
    // twice.
    if (bird.IsOpen32() && version.isEmpty())
      entry += QLatin1Char(' ') + bird.QueryString(QStringLiteral("CurrentVersion"), found);
    bird.Close();
  }
  return list;
}

bool SystemReport::Write() {
  const QString rule(63, QLatin1Char('-'));
  ReportLine(rule);
  ReportLine(QStringLiteral("SYSTEM INFORMATIONS                      "));
  ReportLine(rule);
  ReportLine(QStringLiteral("***CPU***"));
  // ReportLine checks the level itself; testing here as well saves building a text that would be
  // dropped.
  if (KWLogWanted(2)) ReportLine(CpuName());
  if (KWLogWanted(2)) ReportLine(RamText());
  ReportLine(QStringLiteral("***Hardware***"));
  for (const QString& line : BiosLines()) ReportLine(line);
  ReportLine(QStringLiteral("***Windows version***"));
  if (KWLogWanted(2)) ReportLine(WindowsVersionText());
  ReportLine(QStringLiteral("***Office version***"));
  for (const QString& line : OfficeLines()) ReportLine(line);
  ReportLine(QStringLiteral("***Installed Mailers***"));
  for (const QString& line : InstalledMailers()) ReportLine(line);
  ReportLine(rule);
  return true;
}

QString WindowsVersionName() {
  SystemInfo info;
  // The service-pack text goes in untrimmed, with its own line end, unlike in WindowsVersionText.
  return QStringLiteral("OS : ") + SystemInfo::KindName(info.GetKind()) + QLatin1Char(' ') +
         info.GetServicePackText() + QLatin1Char('\n');
}

QString MemoryText() {
  const Memory m = ReadMemory();
  // Dividing by 1048576 turns bytes into Mo: 536870912 bytes read "512.000Mo".
  return QStringLiteral("Total Memory : ") + Fixed3(m.total / 1048576.0) + QStringLiteral("Mo\n") +
         QStringLiteral("Free Memory : ") + Fixed3(m.available / 1048576.0) + QStringLiteral("Mo\n");
}

// A folder of two characters or fewer is left out, because its first two characters serve as the
// disk's label. Without an application centre both folders are empty and the answer is a single
// line end.
QString DiskText() {
  I_KWAppCenter* centre = GetAppCenter();
  const QString install = centre ? centre->GetInstallDir() : QString();
  const QString temp = centre ? centre->GetTempDir() : QString();
  auto part = [](const QString& path) {
    const DiskSpace space = DiskFreeSpace(path);
    return Fixed3(space.freeBytes / 1073741824.0) + QStringLiteral(" Go / ") +
           Fixed3(space.totalBytes / 1073741824.0) + QStringLiteral(" Go");
  };
  QString text;
  if (install.size() > 2)
    text += QStringLiteral("Installation Disk (") + install.left(2) + QStringLiteral(") :") + part(install);
  if (temp.size() > 2)
    text += QStringLiteral("\nTemporary Disk (") + temp.left(2) + QStringLiteral(") :") + part(temp);
  return text + QLatin1Char('\n');
}

DiskSpace DiskFreeSpace(const QString& path) {
  DiskSpace space;
  struct statvfs st {};
  // An empty path or a failed call returns the record as it was constructed, with no error
  // reported.
  if (path.isEmpty() || ::statvfs(path.toUtf8().constData(), &st) != 0) return space;
  // The free figure counts blocks open to ordinary users, while the total includes those reserved
  // for root, so total minus free is not exactly the space in use. Widening before the
  // multiplication keeps large disks from overflowing where the block count is a 32-bit type.
  space.freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  space.totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  return space;
}

// Each of these two queries the file system anew; a caller needing both figures from the same
// moment should use DiskFreeSpace.
uint64_t DiskFree(const QString& path) { return DiskFreeSpace(path).freeBytes; }
uint64_t DiskTotal(const QString& path) { return DiskFreeSpace(path).totalBytes; }

QString ComputerName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return QString();
  // Keeps the first 31 characters, so longer names that differ only after that look alike.
  return QString::fromLocal8Bit(name).left(31);
}

QString ProcessMemoryText() {
  const Memory m = ReadMemory();
  QString text = QStringLiteral("Total Memory: ") + Fixed3(m.total / 1048576.0) + QStringLiteral("Mo") +
                 QStringLiteral("  Free Memory: ") + Fixed3(m.available / 1048576.0) + QStringLiteral("Mo");
  bool ok = false;
  const QByteArray status = ReadSmallFile(QStringLiteral("/proc/self/status"), &ok);
  if (!ok) return text;
  // The figures are in kB. The working set is the resident memory; the
  // page-file usage is the private memory the system backs, resident or
  // swapped out. The system keeps no peak of that: the highest this process
  // has read stands for it.
  auto kb = [&](const char* name) {
    // A field missing from the status text counts as 0.
    QByteArray value;
    return ProcField(status, name, value) ? value.split(' ').value(0).toULongLong() : 0ull;
  };
  static std::atomic<uint64_t> peakPrivate{0};
  const uint64_t privateKb = kb("RssAnon") + kb("VmSwap");
  uint64_t peak = peakPrivate.load();
  // A failed exchange reloads peak with the stored value, so the loop ends once this reading is
  // stored or another thread has stored one at least as high.
  while (privateKb > peak && !peakPrivate.compare_exchange_weak(peak, privateKb)) {
  }
  // A successful exchange leaves peak at the old value: on a first reading of 5000 it is still 0
  // here and has to be raised to 5000 for the text.
  if (privateKb > peak) peak = privateKb;
  // Six significant digits: 153600 kB give "150" and 1234567 kB give "1205.63".
  auto mo = [](uint64_t kilobytes) { return QString::number(kilobytes / 1024.0, 'g', 6); };
  text += QStringLiteral("  Working: ") + mo(kb("VmRSS")) + QStringLiteral("Mo") + QStringLiteral("  Swap: ") +
          mo(privateKb) + QStringLiteral("Mo") + QStringLiteral("  Max working: ") + mo(kb("VmHWM")) +
          QStringLiteral("Mo") + QStringLiteral("  Max swap: ") + mo(peak) + QStringLiteral("Mo");
  return text;
}

// The answer is fixed by the first call and stays the same for the life of the process.
bool IsWindows7() {
  static OnceFlag flag;
  return Remember(flag, [] {
    SystemInfo info;
    return info.GetMajorVersion() == 6 && info.GetMinorVersion() == 1;
  });
}

bool IsVistaOrLater() {
  static OnceFlag flag;
  return Remember(flag, [] { return SystemInfo().GetMajorVersion() > 5; });
}

bool IsWow64() {
  // A 32-bit program on a 64-bit system: the 32-bit agent build plays one and
  // reads the registry as one does.
  return (sizeof(void*) == 4 || KWBuild::Is32Bit()) && Is64BitSystem();
}

bool IsWow64ByRegistry() {
  C_KWRegistry registry;
  registry.Open(RootKey::LocalMachine, QStringLiteral("Software\\WOW6432Node"));
  // Either view being open counts as a yes; the answer is taken before Close.
  const bool open = registry.IsOpen() || registry.IsOpen32();
  registry.Close();
  return open;
}

QString EmptyText() { return QString(); }
