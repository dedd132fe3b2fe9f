/*
 * Answers vault requests from the local file system, turning vault paths into paths below m_root
 * and back. Init sets m_root, which is either empty, meaning the whole machine, or ends in a
 * slash; the path helpers depend on that form. A listing goes through Req_LIST, which checks the
 * record and its path and then calls ListDrives for the top of the machine or ListFolder for a
 * folder. ListFolder opens the folder through OpenLocalFolder, filters its entries and hands
 * sorted records to a container. The vault also registers with the command switch, and must leave
 * it before it is destroyed.
 */
#include "agent/vaults/C_KWVaultLocal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <vector>

#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/foundation/BackupExclusions.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/I_KWAppCenter.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWSpecialFolders.h"
#include "agent/foundation/KWText.h"
#include "agent/foundation/SystemReport.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/CustoSettings.h"
#include "agent/records/I_KWVaultInfo.h"
#include "agent/stores/C_KWDataContainer.h"
#include "agent/vaults/C_KWVaultLocalSupport.h"
#include "platform/Drives.h"
#include "platform/FolderReader.h"

using namespace kwlocal;

C_KWVaultLocal::C_KWVaultLocal() { Trace(4, 0x42, QStringLiteral(" C_KWVaultLocal::C_KWVaultLocal()")); }

C_KWVaultLocal::~C_KWVaultLocal() {
  Trace(4, 0x50, QStringLiteral(" C_KWVaultLocal::~C_KWVaultLocal()"));
  // The switch must not call a receiver that is gone.
  Unregister();
}

// The switch is asked for again and compared with the kept pointer, so a switch that was replaced
// or is gone is never called through the old pointer. Clearing m_switch makes a second call do
// nothing.
void C_KWVaultLocal::Unregister() {
  if (!m_switch) return;
  I_KWAppCenter* centre = GetAppCenter();
  if (centre && centre->GetCommandSwitch() == m_switch) m_switch->RemoveReceiver(this);
  m_switch = nullptr;
}

// Accepts only a configuration of type 100. It may be called again: the root is replaced, but a
// vault that already has a switch does not register twice. Having no switch is not a failure.
bool C_KWVaultLocal::Init(I_KWVaultInfo* config) {
  if (!config || config->GetType() != 100) return false;
  I_KWAppCenter* centre = GetAppCenter();
  C_KWCommandSwitch* commandSwitch = centre ? centre->GetCommandSwitch() : nullptr;
  // m_switch is kept only once AddReceiver has succeeded, so Unregister removes nothing that was
  // never added.
  if (commandSwitch && !m_switch && commandSwitch->AddReceiver(this, 2)) {
    m_switch = commandSwitch;
    commandSwitch->RegisterCommandID(kStopChildInfo, this);
  }
  m_root = config->GetText();
  Trace(4, 0x42, QStringLiteral(" C_KWVaultLocal::Init() > ") + m_root);
  // The trailing slash makes prefix tests stop at a whole folder name: with "/data/" as root,
  // "/database/x" is not below it. An empty text and "/" both end up as an empty root on the next
  // line.
  if (!m_root.endsWith(QLatin1Char('/'))) m_root += QLatin1Char('/');
  if (m_root == QLatin1String("/")) m_root.clear();
  return true;
}

// The answers are swapped into a local vector under the lock and destroyed after it is released,
// so their destructors do not run while m_heldLock is held. The registration with the switch is
// left to the destructor.
bool C_KWVaultLocal::Shut() {
  Trace(4, 0x50, QStringLiteral(" C_KWVaultLocal::Shut()"));
  // The answers handed out end with the vault: the files they hold go.
  std::vector<HeldAnswer> held;
  {
    std::lock_guard<std::mutex> lock(m_heldLock);
    held.swap(m_held);
  }
  return true;
}

bool C_KWVaultLocal::SupportsOperation(int32_t code) const {
  switch (code) {
    case 0: case 1: case 3: case 4: case 6: case 8: case 9:
      return true;
    default:
      return false;
  }
}

// Only the reply to kStopChildInfo raises the flag; the command itself is accepted without effect.
// Every non-null message is answered with true.
bool C_KWVaultLocal::Receive(const I_KWCommand* message) {
  if (!message) return false;
  if (message->GetCommandID() == kStopChildInfo && message->IsReply()) m_childInfoStop = true;
  return true;
}

// Tells whether the root folder is missing, not whether it has content: a folder that exists but
// holds no items gives false.
int C_KWVaultLocal::IsEmpty(bool* empty) {
  if (empty) *empty = !DirExists(m_root);
  return 0;
}

// Without a root there is no single disk to measure, hence 13. The two numbers are written only
// when 0 is returned.
int C_KWVaultLocal::Req_INFO(uint64_t, uint64_t* used, uint64_t* total) {
  if (!used || !total) return 21;
  if (m_root.isEmpty() || m_root == QLatin1String("/")) return 13;
  QString cut = m_root;
  cut.remove(0, 1);
  if (cut.size() <= 2) return 21;
  // Local paths are absolute here: the root itself names its disk.
  const DiskSpace space = DiskFreeSpace(m_root);
  *used = space.totalBytes - space.freeBytes;
  *total = space.totalBytes;
  return 0;
}

// This and the requests below do nothing but answer a fixed code, 20 for links and 13 for the
// rest. Their output arguments are not written.
int C_KWVaultLocal::Req_Unsupported(uint64_t, const QStringList&) { return 13; }
int C_KWVaultLocal::Req_LINK_CREATE(uint64_t, const QStringList&, const QStringList&, QString*,
                                    QString*, const QString&, bool) {
  return 20;
}
int C_KWVaultLocal::Req_LINK_UPDATE(uint64_t, const QString&, const QString&, bool) { return 20; }
int C_KWVaultLocal::Req_EMPTY_TRASH(uint64_t) { return 13; }
int C_KWVaultLocal::Req_RESTORE_TRASH(uint64_t, const QList<I_KWDataInfo*>&, I_KWVaultResult*) {
  return 13;
}

// --- paths ------------------------------------------------------------------

QString C_KWVaultLocal::ToLocalPath(const QString& vaultPath) const {
  // With root "/data/", "/docs/a" first gives "/data//docs/a" and then "/data/docs/a". The
  // replacement is repeated because one pass turns "////" into "//" only.
  QString path = m_root + vaultPath;
  while (path.contains(QLatin1String("//"))) path.replace(QLatin1String("//"), QLatin1String("/"));
  // The whole machine's root file system is the drive "." of the top.
  if (m_root.isEmpty() && (path == QLatin1String("/.") || path.startsWith(QLatin1String("/./"))))
    path.remove(0, 2);
  // Without a root, "/." has just lost both its units and stands for "/". An empty vault path
  // stays empty when there is no root.
  if (path.isEmpty() && !vaultPath.isEmpty()) path = QStringLiteral("/");
  return path;
}

// The way back from ToLocalPath: with root "/data/", "/data/docs/a" becomes "/docs/a". A path
// outside the root is returned whole, and with no root the result does not take the "/./" form.
QString C_KWVaultLocal::ToVaultPath(const QString& localPath) const {
  QString path = localPath;
  // The root starts with a slash, so a path given without one could not match it as a prefix.
  if (m_root.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1Char('/')))
    path.prepend(QLatin1Char('/'));
  if (!m_root.isEmpty() && path.startsWith(m_root)) path.remove(0, m_root.size());
  if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
  return path;
}

// Accepts one single path component. "..", "a/b" and an empty name are refused, while "..a"
// passes. The backslash counts as a separator, as it does in IsSafeVaultPath.
bool C_KWVaultLocal::IsSafeName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
         !name.contains(QChar(0));
}

// Judges the text of the path only. What links on the disk lead to is left to IsInsideRoot and
// OpenLocalFolder, so callers need both checks.
bool C_KWVaultLocal::IsSafeVaultPath(const QString& vaultPath) const {
  // Cut at a zero byte, the path would name another place.
  if (vaultPath.contains(QChar(0))) return false;
  // Without a root, a leading "/." names the root file system, and the loop below would refuse it
  // as a "." part. With a root set it gets no such exception.
  QString path = vaultPath;
  if (m_root.isEmpty() && (path == QLatin1String("/.") || path.startsWith(QLatin1String("/./"))))
    path.remove(0, 2);
  // Whole parts are compared, so "/a/../b" is refused and "/a/..b" is not. Empty parts, as "//"
  // produces, pass.
  for (const QString& part : path.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
    if (part == QLatin1String(".") || part == QLatin1String("..")) return false;
  }
  return true;
}

// Cuts by length without comparing, so callers first check that the path starts with m_root. With
// root "/data/", "/data/docs/" gives "docs/". The result is in the byte encoding used for file
// names.
std::string C_KWVaultLocal::RelativeToRoot(const QString& localPath) const {
  const QString relative = m_root.isEmpty() ? localPath : localPath.mid(m_root.size());
  return QFile::encodeName(relative).toStdString();
}

// The prefix test needs the root's trailing slash: "/data" is outside the root "/data/". The walk
// then checks the path on the disk, and every outcome other than kRefused counts as inside.
bool C_KWVaultLocal::IsInsideRoot(const QString& localPath, bool lastMayBeLink) const {
  if (m_root.isEmpty()) return true;
  if (!localPath.startsWith(m_root)) return false;
  const plat::RootedFolder root(QFile::encodeName(m_root).toStdString());
  return root.Check(RelativeToRoot(localPath), lastMayBeLink) != plat::RootedFolder::Walk::kRefused;
}

// The walk result comes back in how, and the caller has to look at it before the descriptor: a
// refusal and a folder that could not be opened are told apart only there. The reason in why is
// optional. The returned descriptor belongs to the caller.
plat::UniqueFd C_KWVaultLocal::OpenLocalFolder(const QString& localFolder, bool create,
                                               plat::RootedFolder::Walk& how, plat::Refusal* why) const {
  if (!m_root.isEmpty() && !localFolder.startsWith(m_root)) {
    how = plat::RootedFolder::Walk::kRefused;
    if (why) *why = plat::Refusal::kLeavesRoot;
    return plat::UniqueFd();
  }
  const plat::RootedFolder root(QFile::encodeName(m_root).toStdString());
  return root.OpenFolder(RelativeToRoot(localFolder), create, how, why);
}

// True means refused, and the refusal is already logged. The folder path and the name are tested
// before the disk is looked at, so IsInsideRoot is not reached with text that failed.
bool C_KWVaultLocal::RefuseRecordPath(const I_KWDataInfo* record, const char* operation,
                                      bool lastMayBeLink) const {
  const QString name = NameOf(record);
  const QString folder = record->GetPath();
  // The folder "/" is excused from the name test, and so is "." directly under "/" when there is
  // no root, since that is how the root file system appears among the drives.
  const bool root = IsFolder(record) && FullPathOf(record) == QLatin1String("/");
  const bool safe = IsSafeVaultPath(folder) && (root || IsSafeName(name) ||
                                                (m_root.isEmpty() && name == QLatin1String(".") &&
                                                 folder == QLatin1String("/"))) &&
                    IsInsideRoot(ToLocalPath(FullPathOf(record)), lastMayBeLink);
  if (!safe)
    LogError(QStringLiteral("C_KWVaultLocal::") + QLatin1String(operation) +
             QStringLiteral("() > refused path : ") + folder + name);
  return !safe;
}

QString C_KWVaultLocal::SanitizeName(const QString& name) { return Sanitize(name, 0); }

QString C_KWVaultLocal::SanitizeFolderPath(const QString& path) { return Sanitize(path, 2); }

// The folder must end in a slash, as the name is simply appended. If "a.txt" is taken, "Copy of
// a.txt" is tried, then "Copy (2) of a.txt" and so on, in translated words. The name was unused
// when tested, but it is not reserved.
QString C_KWVaultLocal::FreeName(const QString& folder, const QString& name) {
  if (!PathTaken(folder + name)) return name;
  const QString copy = Translate("Copy ");
  const QString of = Translate("of ");
  QString candidate = copy + of + name;
  for (int n = 2; PathTaken(folder + candidate); ++n)
    candidate = copy + QLatin1Char('(') + QString::number(n) + QStringLiteral(") ") + of + name;
  return candidate;
}

// The size is cut to whole MiB and the limits lie a little above 256, 512, 1024 and 2048, so a
// drive of 512 MiB falls below 520 and gives 0x80000. From 2060 MiB on the answer is 0.
uint64_t C_KWVaultLocal::CapacityClass(uint64_t totalBytes) {
  const uint64_t mib = totalBytes >> 20;
  if (mib < 260) return 0x40000;
  if (mib < 520) return 0x80000;
  if (mib < 1040) return 0x100000;
  if (mib < 2060) return 0x200000;
  return 0;
}

// --- listing ----------------------------------------------------------------

int C_KWVaultLocal::Req_LIST(uint64_t, I_KWDataInfo* folder, I_KWDataContainer** out,
                             ListOptions* options) {
  // Settles arguments and path, then leaves the work to ListDrives or ListFolder. Any record that
  // is not of type 2 gets 21; the two type tests differ only in what they log.
  if (!folder) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_LIST() > data info is NULL"));
    return 21;
  }
  if (folder->GetType() == 0) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_LIST() > cannot list a file"));
    return 21;
  }
  if (folder->GetType() != 2) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_LIST() > cannot list a non folder data"));
    return 21;
  }
  const QString vaultPath = FullPathOf(folder);
  Trace(5, 1, QStringLiteral(" C_KWVaultLocal::Req_LIST() > ") + vaultPath);
  // Given options are used by reference, so the reset of firstOnly below is visible to the caller.
  // The local defaults serve when there are none.
  ListOptions defaults;
  ListOptions& opts = options ? *options : defaults;
  if (!IsSafeVaultPath(vaultPath)) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_LIST() > refused path : ") + vaultPath);
    return 21;
  }
  // Without a root, an empty path or "/" means the list of drives, and the root file system is
  // reached as "/./". With a root set, "/" is simply the root folder.
  const bool drives = m_root.isEmpty() && (vaultPath.isEmpty() || vaultPath == QLatin1String("/"));
  QString local = drives ? QString() : ToLocalPath(vaultPath);
  // The slash is relied on further down: IsInsideRoot compares with a root that ends in one,
  // IsDriveRoot compares whole texts, and ListFolder appends entry names directly.
  if (!local.isEmpty() && !local.endsWith(QLatin1Char('/'))) local += QLatin1Char('/');
  if (!drives && !IsInsideRoot(local)) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_LIST() > refused path : ") + vaultPath);
    return 21;
  }
  // Drive lists and drive roots are always listed whole.
  if (drives || local == QLatin1String("/") || (opts.firstOnly && IsDriveRoot(local)))
    opts.firstOnly = false;
  if (drives) return ListDrives(folder, out, opts);
  return ListFolder(folder, local, out, opts);
}

// Expects a path ending in a slash, so a mount point "/media/usb" is compared as "/media/usb/".
// The mounts are read anew on each call.
bool C_KWVaultLocal::IsDriveRoot(const QString& localPath) const {
  for (const plat::MountedDrive& drive : plat::ListDrives()) {
    QString point = QString::fromStdString(drive.mountPoint);
    if (!point.endsWith(QLatin1Char('/'))) point += QLatin1Char('/');
    if (point == localPath) return true;
  }
  return false;
}

// Builds one folder record per mounted drive and keeps those whose attributes match driveKinds,
// where 0 keeps all. If out is null the container is freed on return, and the result is still 0.
int C_KWVaultLocal::ListDrives(I_KWDataInfo* folder, I_KWDataContainer** out,
                               const ListOptions& options) {
  auto container = std::make_unique<C_KWDataContainer>(true, options.sorted);
  for (const plat::MountedDrive& drive : plat::ListDrives()) {
    // Mounts of this file system are the agent's own views of the service.
    if (drive.fsType == "DrovaFS") continue;
    const QString point = QString::fromStdString(drive.mountPoint);
    // "/" already names the drive list, so the root file system is given the path "/./", which
    // ToLocalPath turns back into "/".
    const QString path = point == QLatin1String("/") ? QStringLiteral("/./") : point + QLatin1Char('/');
    C_KWDataFolderInfo record(path, m_vaultId, QStringLiteral("-"));
    record.SetFlag(int32_t(kDelete | kRename), false);
    record.SetFlag(int32_t(kDrive), true);
    QString label;
    // The kind flags set in these cases are what driveKinds is matched against below, so a new
    // kind needs its flag here to be selectable.
    switch (drive.kind) {
      case plat::DriveKind::CdRom:
        label = Translate("Lecteur DVD");
        record.SetFlag(int32_t(kWrite), false);
        record.SetFlag(int32_t(kCdDrive | kRead), true);
        break;
      case plat::DriveKind::Removable:
        record.SetFlag(int32_t(kRemovableDrive), true);
        // Leaves before SpaceOf is asked about a drive that the test below will reject anyway.
        if (options.driveKinds != 0 && (record.GetAttributes() & options.driveKinds) == 0) break;
        label = Translate("Lecteur amovible");
        record.SetSize(CapacityClass(plat::SpaceOf(drive.mountPoint).totalBytes));
        record.SetFlag(int32_t(kRead), false);
        record.SetFlag(int32_t(kWrite), true);
        break;
      case plat::DriveKind::Remote:
        label = Translate("Lecteur Reseau");
        record.SetFlag(int32_t(kRead), false);
        record.SetFlag(int32_t(kNetworkDrive | kWrite), true);
        break;
      case plat::DriveKind::Fixed:
        // A disk on USB counts as removable.
        label = Translate(drive.usb ? "Lecteur amovible" : "Disque local");
        record.SetFlag(int32_t(drive.usb ? kRemovableDrive : kFixedDrive), true);
        record.SetFlag(int32_t(kRead), false);
        record.SetFlag(int32_t(kWrite), true);
        break;
      default:
        break;
    }
    // The volume's own label replaces the generic one only where a kind has set one. A drive of
    // another kind keeps an empty label and gets a caption such as "/x ()".
    if (!drive.label.empty() && !label.isEmpty()) label = QString::fromStdString(drive.label);
    record.GetDisplayInfo()->SetCaption(point + QStringLiteral(" (") + label + QLatin1Char(')'));
    record.SetVaultID(folder->GetVaultID());
    record.SetApp(folder->GetApp());
    const uint64_t attributes = record.GetAttributes();
    if (options.driveKinds == 0 || (attributes & options.driveKinds) != 0) {
      container->Add(&record);
      Trace(5, 1, QStringLiteral("C_KWVaultLocal::Req_LIST() Adding drive : ") + record.GetName());
    } else {
      Trace(5, 1, QStringLiteral("C_KWVaultLocal::Req_LIST() ") + record.GetName() +
                      QStringLiteral(" not add beacause of attributes : ") +
                      QString::number(options.driveKinds) + QStringLiteral(" / ") +
                      QString::number(attributes));
    }
  }
  if (out) *out = container.release();
  return 0;
}


namespace {

// Orders as QString::compare without case does, without its cost on the names
// a folder mostly holds: equal or ASCII units are compared here; the first
// other difference is left to Qt's comparison of the whole texts.
int CompareWithoutCase(const QString& a, const QString& b) {
  const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
  const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    char16_t x = pa[i];
    char16_t y = pb[i];
    if (x == y) continue;
    // Units that are equal never get here, so a shared accented letter costs nothing. The first
    // difference outside ASCII hands over the whole texts.
    if (x >= 128 || y >= 128) return QString::compare(a, b, Qt::CaseInsensitive);
    // Folding goes to lower case, which decides where signs between the two alphabets sort: "_"
    // (95) comes before "A", folded to 97.
    if (x >= 'A' && x <= 'Z') x = static_cast<char16_t>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  // One text is the start of the other here, and the shorter comes first: "ab" before "ABC".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// Works in the order open, check options, read, sort, hand over. local must end in a slash.
// Nothing is written to out unless the whole listing succeeds.
int C_KWVaultLocal::ListFolder(I_KWDataInfo* folder, const QString& local, I_KWDataContainer** out,
                               ListOptions& options) {
  // The folder is read where the walk opened it, never again by its path.
  plat::RootedFolder::Walk how = plat::RootedFolder::Walk::kFound;
  plat::Refusal why = plat::Refusal::kNone;
  const plat::UniqueFd pinned = OpenLocalFolder(local, false, how, &why);
  // A path the walk refuses answers 21, while one that merely could not be opened answers 22
  // below.
  if (how == plat::RootedFolder::Walk::kRefused) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_LIST() > refused path : ") + FullPathOf(folder) + RefusedBy(why));
    return 21;
  }
  if (!pinned.Valid()) {
    Trace(2, 1, QStringLiteral("C_KWVaultLocal::Req_LIST() > Bad Path ( ") + local + QStringLiteral(" )"));
    return 22;
  }
  if (options.depth != 1) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_LIST > recursive not yet implemented"));
    return 13;
  }
  // Each of the two options leaves out what the other asks for, so together they would select
  // nothing.
  if (options.files && options.folders) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_LIST > recursive not yet implemented"));
    return 21;
  }
  auto container = std::make_unique<C_KWDataContainer>(true, true);
  // Asked once, so that the trace texts are not put together for every entry when nobody logs
  // them.
  const bool trace = LogsAt(5);
  const ExclusionTest excluded(options.withHidden, options.withSystem);
  I_KWAppCenter* centre = GetAppCenter();
  CustoSettings* custo = centre ? centre->GetCustoFile() : nullptr;
  const bool discardBig = custo && custo->GetBool(QStringLiteral("BACKUP_DISCARDBIGFILES"));
  const bool plainFolders = centre && centre->IsPlainFolderMode();
  const SpecialFolders special;
  const QString listed = FullPathOf(folder);
  QString listedBase = listed.endsWith(QLatin1Char('/')) ? listed : listed + QLatin1Char('/');
  // Items of the root drive carry their own paths, not the drive's "/./" form.
  if (m_root.isEmpty() && listedBase.startsWith(QLatin1String("/./"))) listedBase.remove(0, 2);
  const int32_t vaultId = folder->GetVaultID();
  const QString app = folder->GetApp();
  // Tells a read that visit ended on purpose from one that ran to its end or broke off.
  bool stopped = false;
  // Gathered first and handed to the sorted container in id order: each then
  // lands at its end instead of moving every record after its place.
  std::vector<std::unique_ptr<C_KWDataInfo>> found;
  int64_t lastTime = 0;
  QString lastText;

  // Called for each entry; true goes on and false ends the read. It works on the locals above by
  // reference, so it must not outlive this call.
  auto visit = [&](const plat::FolderEntry& entry) -> bool {
    const QString name = QString::fromStdString(entry.name);
    QString full = local + name;
    // Files and folders are both tested without a trailing slash. Folders get theirs further down,
    // before Classify sees the path.
    if (excluded(full)) {
      if (trace) Trace(5, 1, QStringLiteral(">>> system exclude : ") + full);
      return true;
    }
    const bool system = entry.attributes & plat::kAttrSystem;
    const bool hidden = entry.attributes & plat::kAttrHidden;
    const bool readOnly = entry.attributes & plat::kAttrReadOnly;
    auto copyAttributes = [&](C_KWDataInfo& record) {
      record.SetFlag(int32_t(kSystem), system);
      record.SetFlag(int32_t(kHidden), hidden);
      record.SetFlag(int32_t(kReadOnly), readOnly);
    };
    if (entry.isFile) {
      if (options.folders) {
        if (trace) Trace(5, 1, QStringLiteral(">>> exclude by file in dironly : ") + full);
        return true;
      }
      // desktop.ini is listed even when its hidden or system attribute would leave it out. The
      // exclusion test and the folders option still apply to it.
      const bool desktopIni = name.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0;
      if (!options.withSystem && system && !desktopIni) {
        if (trace) Trace(5, 1, QStringLiteral(">>> exclude by system attribute : ") + full);
        return true;
      }
      if (!options.withHidden && hidden && !desktopIni) {
        if (trace) Trace(5, 1, QStringLiteral(">>> exclude by hidden attribute : ") + full);
        return true;
      }
      // A file of 2147483647 bytes is still listed; one byte more and it is dropped without a
      // trace line.
      if (discardBig && entry.size > 0x7fffffffULL) return true;
      auto record = std::make_unique<C_KWDataFileInfo>();
      copyAttributes(*record);
      record->SetFullPath(listedBase + name);
      // Files of a folder often share their time: each text is made once.
      if (entry.modified != lastTime || lastText.isEmpty()) {
        lastTime = entry.modified;
        lastText = QString::fromStdString(plat::LocalTimeText(entry.modified));
      }
      record->SetDate(lastText);
      record->SetSize(entry.size);
      record->SetVaultID(vaultId);
      record->SetApp(app);
      record->SetFlag(int32_t(kRead | kWrite), true);
      found.push_back(std::move(record));
      // Only an entry that passed every filter ends the read, so skipped ones do not count as the
      // first.
      if (options.firstOnly) {
        stopped = true;
        return false;
      }
      return true;
    }
    // An entry that is neither file nor directory is left out silently.
    if (!entry.isDirectory) return true;
    full += QLatin1Char('/');
    if (options.files) {
      if (trace) Trace(5, 1, QStringLiteral(">>> exclude by dir in fileonly : ") + full);
      return true;
    }
    if (!options.withSystem && system) {
      if (trace) Trace(5, 1, QStringLiteral(">>> exclude by system : ") + full);
      return true;
    }
    if (!options.withHidden && hidden) {
      if (trace) Trace(5, 1, QStringLiteral(">>> exclude by hidden : ") + full);
      return true;
    }
    auto record = std::make_unique<C_KWDataFolderInfo>();
    copyAttributes(*record);
    int32_t kind = 0;
    int writable = 0;
    // Classify can reject a folder, which then stays out of the listing. Otherwise it supplies the
    // special kind and the write setting.
    if (!special.Classify(full, plainFolders, kind, writable)) return true;
    record->SetSpecial(kind);
    // Three states: above 0 sets the write flag, below 0 clears it, and 0 leaves it as the record
    // was created.
    if (writable != 0) record->SetFlag(int32_t(kWrite), writable > 0);
    record->SetFullPath(listedBase + name);
    record->SetVaultID(vaultId);
    record->SetApp(app);
    found.push_back(std::move(record));
    if (options.firstOnly) {
      stopped = true;
      return false;
    }
    return true;
  };

  int error = 0;
  if (!plat::ReadFolder(pinned.Get(), visit, error)) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_LIST() > Impossible d'ouvrir le repertoire ") + local);
    return 1;
  }
  // An error partway fails the whole listing, so that a partial one is not taken for complete.
  // With firstOnly the error is ignored and whatever was found, perhaps nothing, is returned.
  if (error != 0 && !stopped && !options.firstOnly) {
    LogError(QStringLiteral("C_KWVaultLocal::Req_LIST() > ERROR ") + QString::number(error));
    return 1;
  }
  // The records stay where they are: their positions are sorted, and each record
  // then goes to the container, which keeps it rather than a copy.
  std::vector<QString> ids;
  ids.reserve(found.size());
  for (const auto& record : found) ids.push_back(record->GetID());
  // The ids mostly share the folder's path: each carries the 8 units after the
  // part all share, case folded, as a number, and two ids whose such units are
  // plain ASCII and differ are ordered by that number alone, as the whole
  // comparison would order them. The keys lie side by side, so that the sort
  // seldom reaches for the texts.
  qsizetype shared = ids.empty() ? 0 : ids[0].size();
  for (size_t i = 1; i < ids.size() && shared > 0; ++i) {
    const char16_t* a = reinterpret_cast<const char16_t*>(ids[0].constData());
    const char16_t* b = reinterpret_cast<const char16_t*>(ids[i].constData());
    const qsizetype n = std::min(shared, ids[i].size());
    qsizetype k = 0;
    while (k < n && a[k] == b[k]) ++k;
    shared = k;
  }
  // One id ready for sorting. index leads back to ids and found; ascii is false when a unit of the
  // key part was 128 or above, and key is then incomplete and must not be compared.
  struct Keyed {
    uint64_t key;
    uint32_t index;
    bool ascii;
  };
  std::vector<Keyed> order(found.size());
  for (uint32_t i = 0; i < order.size(); ++i) {
    Keyed& keyed = order[i];
    keyed = Keyed{0, i, true};
    const char16_t* units = reinterpret_cast<const char16_t*>(ids[i].constData());
    // An id that ends within the 8 units leaves the remaining bytes 0, which sorts it before a
    // longer one with the same start.
    const qsizetype end = std::min(ids[i].size(), shared + 8);
    for (qsizetype k = shared; k < end; ++k) {
      char16_t unit = units[k];
      if (unit >= 128) {
        keyed.ascii = false;
        break;
      }
      if (unit >= 'A' && unit <= 'Z') unit = static_cast<char16_t>(unit + 32);
      // The first unit lands in the top byte, shifted by 56, so comparing numbers compares from
      // left to right. For "/d/Bob" and "/d/al" the shared part is "/d/"; the keys begin with 0x62
      // and 0x61, and "al" comes first.
      keyed.key |= uint64_t(unit) << (8 * (7 - (k - shared)));
    }
  }
  // Equal keys may still differ after the eighth unit, so they go to the full comparison. Ids that
  // differ only in ASCII case compare as equal, and the stable sort keeps them in the order they
  // were read.
  std::stable_sort(order.begin(), order.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.ascii && b.ascii && a.key != b.key) return a.key < b.key;
    return CompareWithoutCase(ids[a.index], ids[b.index]) < 0;
  });
  // Each index occurs once in order, so every record is moved exactly once and found holds only
  // null pointers afterwards.
  for (const Keyed& keyed : order) container->Adopt(std::move(found[keyed.index]));
  if (out) *out = container.release();
  return 0;
}
