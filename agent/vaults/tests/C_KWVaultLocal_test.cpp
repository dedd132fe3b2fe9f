// The local vault's set-up, its paths, and its listings of folders and drives.
#include "agent/vaults/C_KWVaultLocal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <map>

#include "agent/foundation/KWSpecialFolders.h"
#include "agent/records/I_KWDataContainer.h"
#include "agent/selection/C_KWChildInfo.h"
#include "platform/Drives.h"
#include "VaultLocalSupport.h"
#include "agent/records/C_KWDataBookmarkInfo.h"

namespace {

using namespace vltest;

// The listing owns the records it was given, so a pointer read from it is good only while the
// listing lives. `result` stays -1 until a call has answered, and `order` keeps the names as the
// container gave them, which the map, sorted by its own key, would lose.
struct Listing {
  int result = -1;
  std::map<QString, std::unique_ptr<I_KWDataInfo>> byName;
  std::vector<QString> order;
  // A name that was not listed gives null, so a test can use the lookup itself as the check for
  // presence.
  I_KWDataInfo* operator[](const QString& name) const {
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second.get();
  }
};

// The options are taken by value: whatever the vault writes into them stays in this copy and never
// reaches the caller's object.
Listing List(C_KWVaultLocal& vault, I_KWDataInfo* folder, ListOptions options = {}) {
  Listing out;
  I_KWDataContainer* container = nullptr;
  out.result = vault.Req_LIST(1, folder, &container, &options);
  // Refused requests end here, with the code in `result` and no names.
  if (!container) return out;
  for (int32_t i = 0; i < container->GetCount(); ++i) {
    I_KWDataInfo* r = container->GetAt(i);
    const QString name = dynamic_cast<C_KWDataWithName*>(r)->GetName();
    out.order.push_back(name);
    // The map takes over the record, and only the container itself is deleted below. This relies
    // on the container not deleting its records, or they would be freed twice.
    out.byName[name].reset(r);
  }
  delete container;
  return out;
}

// The folder record lives only for this call, while the returned listing goes on being used after
// it.
Listing ListPath(C_KWVaultLocal& vault, const QString& vaultPath, ListOptions options = {}) {
  auto folder = FolderRecord(vaultPath);
  return List(vault, folder.get(), options);
}

TEST(VaultLocal, InitSmallOperationsAndPaths) {
  C_KWVaultLocal vault;
  EXPECT_EQ(vault.GetType(), 100);
  EXPECT_EQ(vault.GetVaultID(), 0);
  C_KWVaultRemoteConfig remote;
  // A config of the wrong kind is turned down, and the same vault can still be set up with a local
  // one afterwards.
  EXPECT_FALSE(vault.Init(&remote));
  const QString root = NewDir();
  // NewDir's path ends in a slash, which is cut off here; GetRoot must give it back, since paths
  // are joined as root plus "a/b.txt" with no separator added.
  C_KWVaultLocalConfig config(root.chopped(1));
  ASSERT_TRUE(vault.Init(&config));
  EXPECT_EQ(vault.GetRoot(), root);
  EXPECT_EQ(vault.ToLocalPath("/a/b.txt"), root + "a/b.txt");
  EXPECT_EQ(vault.ToVaultPath(root + "a/b.txt"), QStringLiteral("/a/b.txt"));
  for (int code : {0, 1, 3, 4, 6, 8, 9}) EXPECT_TRUE(vault.SupportsOperation(code)) << code;
  for (int code : {-1, 2, 5, 7, 10}) EXPECT_FALSE(vault.SupportsOperation(code)) << code;
  // The flag starts as the opposite of the expected answer, so the check proves that the call
  // wrote it. The same holds for the whole-machine vault below, which finds it false and must set
  // it to true.
  bool empty = true;
  EXPECT_EQ(vault.IsEmpty(&empty), 0);
  EXPECT_FALSE(empty);
  uint64_t used = 0, total = 0;
  EXPECT_EQ(vault.Req_INFO(1, &used, &total), 0);
  EXPECT_GT(total, 0u);
  EXPECT_LE(used, total);
  // A missing output pointer counts as a bad argument and gives 21, the code that a null folder
  // gets in a listing.
  EXPECT_EQ(vault.Req_INFO(1, nullptr, &total), 21);
  EXPECT_EQ(vault.Req_Unsupported(1, {}), 13);
  EXPECT_EQ(vault.Req_LINK_CREATE(1, {}, {}, nullptr, nullptr, {}, false), 20);
  EXPECT_EQ(vault.Req_LINK_UPDATE(1, {}, {}, false), 20);
  EXPECT_EQ(vault.Req_EMPTY_TRASH(1), 13);
  EXPECT_EQ(vault.Req_RESTORE_TRASH(1, {}, nullptr), 13);
  EXPECT_TRUE(vault.Shut());

  C_KWVaultLocal machine;
  // With "/" as root the stored root becomes an empty string, so vault paths already are local
  // paths. A "." step is dropped, which matters because the root disk is listed under the name
  // ".".
  C_KWVaultLocalConfig whole(QStringLiteral("/"));
  ASSERT_TRUE(machine.Init(&whole));
  EXPECT_EQ(machine.GetRoot(), QString());
  EXPECT_EQ(machine.ToLocalPath("/home/x/"), QStringLiteral("/home/x/"));
  EXPECT_EQ(machine.ToLocalPath("/./etc/"), QStringLiteral("/etc/"));
  EXPECT_EQ(machine.Req_INFO(1, &used, &total), 13);
  EXPECT_EQ(machine.IsEmpty(&empty), 0);
  EXPECT_TRUE(empty);
  // The classes have some slack above the round size: 259 MiB still falls in the class of 256 MiB,
  // while 260 MiB moves to the next, twice as large. In the same way 1039 MiB is 15 above 1024 and
  // 2059 MiB is 11 above 2048. 4 GiB has no class and gives 0.
  EXPECT_EQ(C_KWVaultLocal::CapacityClass(256ULL << 20), 0x40000u);
  EXPECT_EQ(C_KWVaultLocal::CapacityClass(259ULL << 20), 0x40000u);
  EXPECT_EQ(C_KWVaultLocal::CapacityClass(260ULL << 20), 0x80000u);
  EXPECT_EQ(C_KWVaultLocal::CapacityClass(1039ULL << 20), 0x100000u);
  EXPECT_EQ(C_KWVaultLocal::CapacityClass(2059ULL << 20), 0x200000u);
  EXPECT_EQ(C_KWVaultLocal::CapacityClass(4ULL << 30), 0u);
}

TEST(VaultLocalListing, FolderRecordsDatesSizesAndAttributeBits) {
  const QString root = NewDir();
  Write(root + "d/plain.txt", "12345");
  Write(root + "d/.dot", "h");
  Write(root + "d/sys.bin", "s");
  // The odd case of the name shows that the exception for desktop.ini ignores case.
  Write(root + "d/Desktop.INI", "ini");
  Write(root + "d/ro.txt", "r");
  Write(root + "d/pagefile.sys", "excluded by the backup rules");
  QDir().mkpath(root + "d/sub");
  QDir().mkpath(root + "d/hid");
  QDir().mkpath(root + "d2/desktop.ini");
  SetAttributes(root + "d/sys.bin", plat::kAttrSystem);
  SetAttributes(root + "d/Desktop.INI", plat::kAttrHidden | plat::kAttrSystem);
  SetAttributes(root + "d/ro.txt", plat::kAttrReadOnly);
  SetAttributes(root + "d/hid", plat::kAttrHidden);
  SetAttributes(root + "d2/desktop.ini", plat::kAttrHidden);
  // The time is built as local time and expected back as the same local text, so the check holds
  // in whatever time zone the test runs. It is set after the content, because a later write would
  // replace it.
  const QDateTime when(QDate(2021, 3, 4), QTime(5, 6, 7));
  plat::FileAttributes::SetModifiedTime(QFile::encodeName(root + "d/plain.txt").toStdString(),
                                        when.toSecsSinceEpoch());
  auto vault = VaultOn(root);
  // The vault's number differs from the folder's 12 on purpose: records must carry the number and
  // the app of the folder record that was listed, not those of the vault.
  vault->SetVaultID(77);
  auto folder = FolderRecord("/d/", 12);
  folder->SetApp(QStringLiteral("app"));
  Listing l = List(*vault, folder.get());
  ASSERT_EQ(l.result, 0);
  EXPECT_EQ(l.order, (std::vector<QString>{"Desktop.INI", "plain.txt", "ro.txt", "sub"}));  // sorted by id
  I_KWDataInfo* plain = l["plain.txt"];
  EXPECT_EQ(plain->GetType(), 0);
  EXPECT_EQ(plain->GetID(), QStringLiteral("/d/plain.txt"));
  EXPECT_EQ(plain->GetDate(), QStringLiteral("2021-03-04 05:06:07"));
  EXPECT_EQ(plain->GetSize(), 5u);
  EXPECT_EQ(plain->GetVaultID(), 12);
  EXPECT_EQ(plain->GetApp(), QStringLiteral("app"));
  // This compares the whole value, so a plain file may have no bit beyond read and write.
  EXPECT_EQ(plain->GetAttributes(), C_KWVaultLocal::kRead | C_KWVaultLocal::kWrite);
  EXPECT_TRUE(l["ro.txt"]->GetAttributes() & C_KWVaultLocal::kReadOnly);
  // Comparing against the full mask demands both bits; a bare test of the masked value would pass
  // with either one.
  EXPECT_EQ(l["Desktop.INI"]->GetAttributes() & 0x600000, 0x600000u);  // hidden desktop.ini is kept
  EXPECT_EQ(l["sub"]->GetType(), 2);
  EXPECT_EQ(l["sub"]->GetAttributes(), 0u);  // folders: no rights, no date, no size
  EXPECT_TRUE(l["sub"]->GetDate().isEmpty());

  ListOptions all;
  all.withHidden = all.withSystem = true;
  Listing w = List(*vault, folder.get(), all);
  // The lookup comes first so that a missing record fails the check instead of being dereferenced.
  EXPECT_TRUE(w[".dot"] && (w[".dot"]->GetAttributes() & C_KWVaultLocal::kHidden));
  EXPECT_TRUE(w["sys.bin"] && (w["sys.bin"]->GetAttributes() & C_KWVaultLocal::kSystem));
  EXPECT_TRUE(w["hid"]);
  EXPECT_FALSE(l["hid"]);
  // A hidden folder named desktop.ini gets no exception.
  EXPECT_TRUE(ListPath(*vault, "/d2/").order.empty());
  // Asking for hidden entries brings the folder back, so it was its attribute that kept it out
  // above.
  EXPECT_EQ(ListPath(*vault, "/d2/", all).order, std::vector<QString>{"desktop.ini"});
  EXPECT_FALSE(w["pagefile.sys"]);

  ListOptions foldersOnly;
  foldersOnly.folders = true;
  EXPECT_EQ(List(*vault, folder.get(), foldersOnly).order, std::vector<QString>{"sub"});
  ListOptions filesOnly;
  filesOnly.files = true;
  // The three are Desktop.INI, plain.txt and ro.txt; the hidden, system and excluded files stay
  // out under this filter too.
  EXPECT_EQ(List(*vault, folder.get(), filesOnly).order.size(), 3u);
  ListOptions first;
  first.firstOnly = true;
  EXPECT_EQ(List(*vault, folder.get(), first).order.size(), 1u);
  EXPECT_TRUE(first.firstOnly);
  QDir().mkpath(root + "empty");
  EXPECT_EQ(ListPath(*vault, "/empty/", first).order.size(), 0u);
}

// Names of mixed case, digits, marks and other scripts come in the order of a
// comparison without case, whatever order the folder gives them in; of two
// folders that differ only by case one is listed.
TEST(VaultLocalListing, OrderWithoutCaseAcrossScripts) {
  const QString root = NewDir();
  // Digits compare as characters, so "10" precedes "9". The underscore sorts before the letters
  // only if case is folded to lower: its code 0x5F lies below "a" (0x61) but above "Z" (0x5A).
  // Accented and Greek letters follow by code, and where one name begins another the shorter comes
  // first.
  const std::vector<QString> sorted = {"10", "9", "_under", "alpha", "Beta", "beta2", "ZETA",
                                       QStringLiteral("\u00C9clair"), QStringLiteral("\u00E9clair2"),
                                       QStringLiteral("\u03A9mega"), QStringLiteral("\u03C9mega2")};
  // Writing the files in reverse keeps the order of creation from matching the expected order by
  // chance.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) Write(root + "d/" + *it, "x");
  QDir().mkpath(root + "d/Sub");
  QDir().mkpath(root + "d/sub");
  auto vault = VaultOn(root);
  Listing l = ListPath(*vault, "/d/");
  ASSERT_EQ(l.result, 0);
  ASSERT_EQ(l.order.size(), sorted.size() + 1);
  // Folders sort among files: the one kept of "Sub" and "sub" comes after "beta2".
  std::vector<QString> files = l.order;
  // Either spelling may be the one kept, hence the lower-casing. Index 6 follows the six names
  // from "10" to "beta2".
  EXPECT_EQ(files[6].toLower(), QStringLiteral("sub"));
  // With the folder taken out, the rest must equal the list of files exactly.
  files.erase(files.begin() + 6);
  EXPECT_EQ(files, sorted);
}

// The codes fall into three groups: 21 for a request that makes no sense, 22 for a folder that is
// not there, and 13 for a depth the vault does not serve.
TEST(VaultLocalListing, RefusalsAndErrors) {
  const QString root = NewDir();
  QDir().mkpath(root + "d");
  auto vault = VaultOn(root);
  EXPECT_EQ(List(*vault, nullptr).result, 21);
  auto file = FileRecord("/d/x.txt");
  EXPECT_EQ(List(*vault, file.get()).result, 21);
  C_KWDataBookmarkInfo bookmark;
  EXPECT_EQ(List(*vault, &bookmark).result, 21);
  EXPECT_EQ(ListPath(*vault, "/missing/").result, 22);
  ListOptions deep;
  deep.depth = 2;
  EXPECT_EQ(ListPath(*vault, "/d/", deep).result, 13);
  ListOptions both;
  // Asking for files only and folders only at once is refused, not read as a wish for both.
  both.files = both.folders = true;
  EXPECT_EQ(ListPath(*vault, "/d/", both).result, 21);
  // Outside input cannot lead a listing out of the root.
  EXPECT_EQ(ListPath(*vault, "/d/../../").result, 21);
  // The pointer is a marker that is only compared, never followed. A failed listing must leave the
  // caller's pointer as it was, and null options must be accepted.
  I_KWDataContainer* untouched = reinterpret_cast<I_KWDataContainer*>(0x1);
  auto missing = FolderRecord("/missing/");
  EXPECT_EQ(vault->Req_LIST(1, missing.get(), &untouched, nullptr), 22);
  EXPECT_EQ(untouched, reinterpret_cast<I_KWDataContainer*>(0x1));
}

TEST(VaultLocalListing, BigFilesSpecialFoldersAndPlainFolderMode) {
  C_KWAppCenter* centre = BootCentre();
  ASSERT_TRUE(centre);
  const QString root = NewDir();
  // Sparse files: 2 GiB is left out, one byte less is listed.
  for (auto [name, size] : {std::pair{"big", 2147483648LL}, std::pair{"fits", 2147483647LL}}) {
    QFile f(root + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
  }
  auto vault = VaultOn(root);
  Listing l = ListPath(*vault, "/");
  EXPECT_FALSE(l["big"]);
  ASSERT_TRUE(l["fits"]);
  EXPECT_EQ(l["fits"]->GetSize(), 2147483647u);

  // The user's folders and the system's own, listed from their parents.
  const QString docs = DocumentsFolder();
  // The closing slash is cut before the search, or the search would find that one. "/h/u/Docs/"
  // becomes "/h/u/Docs", its last slash is at 4, and the first five characters give the parent
  // "/h/u/"; the name left over is "Docs".
  const QString home = docs.left(docs.chopped(1).lastIndexOf('/') + 1);
  QDir().mkpath(docs);
  QDir().mkpath(WindowsFolder());
  auto homeVault = VaultOn(home);
  const QString docsName = docs.chopped(1).mid(home.size());
  EXPECT_FALSE(ListPath(*homeVault, "/")[docsName]);
  // The switch acts on a vault that is already set up. It stays on for the rest of the test, so
  // the listings of the system folder below run in this mode too.
  centre->SetPlainFolderMode(true);
  Listing plain = ListPath(*homeVault, "/");
  ASSERT_TRUE(plain[docsName]);
  auto* docsRecord = dynamic_cast<C_KWDataFolderInfo*>(plain[docsName]);
  EXPECT_EQ(docsRecord->GetSpecial(), 3);
  EXPECT_TRUE(docsRecord->GetAttributes() & C_KWVaultLocal::kWrite);

  const QString windows = WindowsFolder();
  const QString windowsParent = windows.left(windows.chopped(1).lastIndexOf('/') + 1);
  auto top = VaultOn(windowsParent);
  ListOptions system;
  // Without this flag the folder is left out even in plain folder mode, as the last check shows.
  system.withSystem = true;
  Listing s = ListPath(*top, "/", system);
  const QString windowsName = windows.chopped(1).mid(windowsParent.size());
  ASSERT_TRUE(s[windowsName]);
  EXPECT_FALSE(s[windowsName]->GetAttributes() & C_KWVaultLocal::kWrite);
  EXPECT_EQ(dynamic_cast<C_KWDataFolderInfo*>(s[windowsName])->GetSpecial(), 0);
  EXPECT_FALSE(ListPath(*top, "/")[windowsName]);  // the backup rules leave it out
}

// A machine with a root disk, a disc, a network share, a removable stick, a
// USB disk, a mount of the agent's own file system, a pseudo file system and a
// file mounted over a file.
struct MountFixture {
  // This must stay the first member: members are initialised in the order they are declared, and
  // the paths below are built from it.
  QString dir = NewDir("mounts");
  QString cd = dir + "media/cd", share = dir + "net/share", stick = dir + "media/stick",
          usb = dir + "media/usb", own = dir + "drova", file = dir + "hosts";
  MountFixture() {
    for (const QString& p : {cd, share, stick, usb, own}) QDir().mkpath(p);
    Write(file, "x");
    Write(dir + "dev/sdb1", "");
    Write(dir + "dev/sdc1", "");
    // The two disks reach the removable kind by different signs. sdc sits under a usb1 directory
    // but its removable file says 0, while sdb is on ata1 and its file says 1.
    QDir().mkpath(dir + "devices/pci0/usb1/1-1/block/sdc/sdc1");
    QDir().mkpath(dir + "devices/pci0/ata1/block/sdb/sdb1");
    Write(dir + "devices/pci0/ata1/block/sdb/removable", "1\n");
    Write(dir + "devices/pci0/ata1/block/sdb/sdb1/partition", "1\n");
    Write(dir + "devices/pci0/usb1/1-1/block/sdc/removable", "0\n");
    Write(dir + "devices/pci0/usb1/1-1/block/sdc/sdc1/partition", "1\n");
    QDir().mkpath(dir + "sys/dev/block");
    // The link's name is the device number in the third field of the mount table, so 8:17 leads
    // from the stick's line to sdb1 and 8:33 from the USB disk's line to sdc1.
    QFile::link(dir + "devices/pci0/ata1/block/sdb/sdb1", dir + "sys/dev/block/8:17");
    QFile::link(dir + "devices/pci0/usb1/1-1/block/sdc/sdc1", dir + "sys/dev/block/8:33");
    QDir().mkpath(dir + "by-label");
    // The label is the link's own name with the space written as \x20, and must be shown as "MY
    // DISK". The link's target is the device path named in the mount table.
    QFile::link(dir + "dev/sdc1", dir + "by-label/MY\\x20DISK");
    const QString table =
        "21 1 0:20 / / rw - ext4 /dev/sda1 rw\n"
        "22 21 0:5 / /proc rw - proc proc rw\n"
        "23 21 11:0 / " + cd + " ro - iso9660 /dev/sr0 ro\n"
        "24 21 0:40 / " + share + " rw - nfs4 srv:/x rw\n"
        "25 21 8:17 / " + stick + " rw - vfat " + dir + "dev/sdb1 rw\n"
        "26 21 8:33 / " + usb + " rw - ext4 " + dir + "dev/sdc1 rw\n"
        "27 21 0:50 / " + own + " rw - fuse.DrovaFS drova rw\n"
        "28 21 8:1 / " + file + " rw - ext4 /dev/sda1 rw\n";
    Write(dir + "mountinfo", table.toUtf8());
    plat::DriveTables tables;
    tables.mountInfo = (dir + "mountinfo").toStdString();
    tables.devBlock = (dir + "sys/dev/block").toStdString();
    tables.byLabel = (dir + "by-label").toStdString();
    plat::SetDriveTables(tables);
  }
  // The tables are a setting shared beyond this object, so the defaults are put back for whatever
  // runs next.
  ~MountFixture() { plat::SetDriveTables(plat::DriveTables()); }
};

TEST(VaultLocalDrives, OneRecordPerMountWithKindsLabelsAndClasses) {
  // The fixture has to be alive for every listing in this test, since its tables stand in for the
  // machine's own only until it is destroyed.
  MountFixture m;
  auto vault = VaultOn(QString());
  vault->SetVaultID(3);
  auto top = FolderRecord("/", 9);
  ListOptions options;
  options.firstOnly = true;
  // The request is made directly here because List works on a copy of the options and would hide
  // the cleared flag.
  I_KWDataContainer* container = nullptr;
  ASSERT_EQ(vault->Req_LIST(1, top.get(), &container, &options), 0);
  EXPECT_FALSE(options.firstOnly);  // drive lists are listed whole
  EXPECT_EQ(container->GetCount(), 5);
  delete container;
  Listing l = List(*vault, top.get());
  ASSERT_EQ(l.result, 0);
  ASSERT_EQ(l.byName.size(), 5u);   // not the agent's own, the pseudo or the file mount
  // Only the USB disk has a label link; the other mounts fall back to a text for their kind. The
  // root has no last path part to be named after and is called ".".
  struct Want { QString name; QString mount; uint64_t kind; QString label; } wants[] = {
      {".", "/", C_KWVaultLocal::kFixedDrive, "Disque local"},
      {"cd", m.cd, C_KWVaultLocal::kCdDrive, "Lecteur DVD"},
      {"share", m.share, C_KWVaultLocal::kNetworkDrive, "Lecteur Reseau"},
      {"stick", m.stick, C_KWVaultLocal::kRemovableDrive, "Lecteur amovible"},
      {"usb", m.usb, C_KWVaultLocal::kRemovableDrive, "MY DISK"},
  };
  // Masking with all four kind bits and comparing for equality shows that a drive has its own kind
  // and none of the others.
  const uint64_t kinds = 0x8000 | 0x10000 | 0x20000 | 0x40000;
  for (const Want& w : wants) {
    I_KWDataInfo* r = l[w.name];
    ASSERT_TRUE(r) << w.name.toStdString();
    EXPECT_EQ(r->GetAttributes() & (kinds | C_KWVaultLocal::kDrive), w.kind | C_KWVaultLocal::kDrive);
    EXPECT_FALSE(r->GetAttributes() & (C_KWVaultLocal::kDelete | C_KWVaultLocal::kRename));
    EXPECT_EQ(r->GetDisplayInfo()->GetCaption(), w.mount + " (" + w.label + ")");
    EXPECT_EQ(r->GetVaultID(), 9);
    // Listing a drive record lists its mount.
    EXPECT_EQ(vault->ToLocalPath(dynamic_cast<C_KWDataWithName*>(r)->GetFullPath()),
              w.mount == "/" ? w.mount : w.mount + "/");
  }
  EXPECT_TRUE(l["cd"]->GetAttributes() & C_KWVaultLocal::kRead);
  EXPECT_FALSE(l["cd"]->GetAttributes() & C_KWVaultLocal::kWrite);
  // The class is worked out at run time from the same path, since the space behind the temporary
  // folder differs from machine to machine.
  EXPECT_EQ(l["stick"]->GetSize(),
            C_KWVaultLocal::CapacityClass(plat::SpaceOf(m.stick.toStdString()).totalBytes));
  EXPECT_EQ(l["usb"]->GetSize(), 0u);  // only a removable device carries a class

  ListOptions fixedOnly;
  fixedOnly.driveKinds = 0x40000;
  Listing f = List(*vault, top.get(), fixedOnly);
  EXPECT_EQ(f.order, std::vector<QString>{"."});
  // This value lets all five mounts through, whereas the filters before and after it each pick out
  // a single kind.
  ListOptions anyDrive;
  anyDrive.driveKinds = 0x4000;
  EXPECT_EQ(List(*vault, top.get(), anyDrive).byName.size(), 5u);
  ListOptions removable;
  removable.driveKinds = 0x10000;
  Listing r = List(*vault, top.get(), removable);
  EXPECT_EQ(r.byName.size(), 2u);

  // The root drive lists the root folder.
  Listing rootList = List(*vault, l["."]);
  EXPECT_EQ(rootList.result, 0);
  EXPECT_TRUE(rootList["tmp"]);
  EXPECT_EQ(rootList["tmp"] ? rootList["tmp"]->GetID() : QString(), QStringLiteral("/tmp"));
}

}  // namespace
