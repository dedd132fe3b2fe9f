// The three data filters: verdicts on files, folders and drives, their texts
// and the readers that take them back, and their clones.
#include <gtest/gtest.h>

#include <memory>

#include "agent/records/C_KWDataBookmarkInfo.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/selection/C_KWFiltreExcludeExtension.h"
#include "agent/selection/C_KWFiltreExtension.h"
#include "agent/selection/C_KWFiltreSize.h"
#include "agent/selection/KWSelectionClasses.h"

namespace {

// Vault 1 is the default; the tests on vault ids pass their own.
std::unique_ptr<C_KWDataFileInfo> File(const QString& path, uint64_t size = 0, int32_t vault = 1) {
  auto f = std::make_unique<C_KWDataFileInfo>(path, vault, QStringLiteral("-"));
  f->SetSize(size);
  return f;
}

// Sets the drive bit 0x4000 and adds the given kind bits, so Drive(0x40000) carries 0x44000.
std::unique_ptr<C_KWDataFolderInfo> Drive(uint64_t kinds) {
  auto d = std::make_unique<C_KWDataFolderInfo>(QStringLiteral("/C:/"), 1, QStringLiteral("-"));
  d->SetAttributes(0x4000 | kinds);
  return d;
}

TEST(SizeFilter, BoundsPassAtTheirValueAndDrivesFollowTheMask) {
  C_KWFiltreSize low;
  low.SetSizeRange(100, 0);
  C_KWFiltreSize high;
  high.SetSizeRange(0, 1000);
  // A bound of 0 means no bound on that side: "low" passes everything from 100 up, "high"
  // everything to 1000, both limits included. Passing is 3, not 0, since this filter never takes a
  // file by itself.
  struct Case { const C_KWFiltreSize* filter; uint64_t size; int verdict; } cases[] = {
      {&low, 99, 1}, {&low, 100, 3}, {&low, ~0ULL, 3}, {&high, 1000, 3}, {&high, 1001, 1}, {&high, 0, 3}};
  for (const Case& c : cases) EXPECT_EQ(c.filter->ApplyFilter(File("/a/f.txt", c.size).get()), c.verdict) << c.size;

  C_KWDataFolderInfo plain(QStringLiteral("/a/b/"), 1, QStringLiteral("-"));
  EXPECT_EQ(low.ApplyFilter(&plain), 3);
  // The default mask is the drive bit itself, so it matches every drive.
  EXPECT_EQ(low.ApplyFilter(Drive(0x40000).get()), 2);  // default mask 0x4000
  low.SetDriveMask(0x8000);
  // 0x44000 shares no bit with 0x8000, so the drive is left out; 0xC000 does share one and is
  // looked into.
  EXPECT_EQ(low.ApplyFilter(Drive(0x40000).get()), 1);
  EXPECT_EQ(low.ApplyFilter(Drive(0x8000).get()), 2);
  EXPECT_EQ(low.ApplyFilter(nullptr), 3);
  // Records that are no folder are judged by size, bookmarks too.
  C_KWDataBookmarkInfo bookmark;
  bookmark.SetSize(5);
  // Size 5 is below the lower bound of 100.
  EXPECT_EQ(low.ApplyFilter(&bookmark), 1);
}

TEST(ExtensionFilter, ExclusionFirstThenNamesTakeAllAndInclusion) {
  C_KWFiltreExtension f;
  f.AddIncludedExtensions({QStringLiteral("doc"), QStringLiteral("xls")});
  // Extensions are compared without regard to case.
  EXPECT_EQ(f.ApplyFilter(File("/a/report.DOC").get()), 0);
  EXPECT_EQ(f.ApplyFilter(File("/a/notes").get()), 3);         // no dot: empty extension
  EXPECT_EQ(f.ApplyFilter(File("/my.doc/notes").get()), 3);    // extension "doc/notes"
  // Only the part after the last dot counts, here "gz".
  EXPECT_EQ(f.ApplyFilter(File("/a/archive.tar.gz").get()), 3);
  f.AddExcludedExtension(QStringLiteral("Doc"));
  // "doc" is now on both lists, and the exclusion wins, again regardless of case.
  EXPECT_EQ(f.ApplyFilter(File("/a/report.doc").get()), 1);
  f.AddExcludedName(QStringLiteral("THUMBS.db"));
  f.SetTakeAll();
  // An excluded name beats take-all, while the file without an extension is now taken by it.
  EXPECT_EQ(f.ApplyFilter(File("/a/thumbs.db").get()), 1);
  EXPECT_EQ(f.ApplyFilter(File("/a/notes").get()), 0);

  C_KWFiltreExtension empty;
  // An empty entry in the list is a real one: it matches files without a dot.
  empty.AddIncludedExtension(QString());
  EXPECT_EQ(empty.ApplyFilter(File("/a/notes").get()), 0);

  C_KWDataFolderInfo plain(QStringLiteral("/a/b/"), 1, QStringLiteral("-"));
  EXPECT_EQ(f.ApplyFilter(&plain), 2);
  EXPECT_EQ(f.ApplyFilter(Drive(0).get()), 2);
  f.SetDriveMask(0x10000);
  // The drive mask is decided before take-all: 0x44000 and 0x10000 share no bit.
  EXPECT_EQ(f.ApplyFilter(Drive(0x40000).get()), 1);
  C_KWDataBookmarkInfo bookmark;
  // Take-all does not reach bookmarks, because they are neither folders nor file records.
  EXPECT_EQ(f.ApplyFilter(&bookmark), 3);
  EXPECT_EQ(f.ApplyFilter(nullptr), 3);
}

TEST(ExcludeExtensionFilter, VaultsTakeAllAndUnlistedExtensionsLeaveOut) {
  C_KWFiltreExcludeExtension f;
  f.AddVaultID(200001);
  // The repeated id is stored once, as the text at the end of this test shows.
  f.AddVaultID(200001);
  // A listed vault takes its records before the extension is looked at; the same file in vault 1
  // goes on to the extension check.
  EXPECT_EQ(f.ApplyFilter(File("/a/x.exe", 0, 200001).get()), 0);
  EXPECT_EQ(f.ApplyFilter(File("/a/x.exe").get()), 1);  // empty extension list
  f.AddExtension(QStringLiteral("EXE"));
  // Being listed here gives no opinion, and being unlisted leaves the file out.
  EXPECT_EQ(f.ApplyFilter(File("/a/x.exe").get()), 3);
  // Mask 0 shares no bit with any drive, so drives are left out until a mask is set.
  EXPECT_EQ(f.ApplyFilter(Drive(0x40000).get()), 1);  // default mask 0
  f.SetDriveMask(0x40000);
  EXPECT_EQ(f.ApplyFilter(Drive(0x40000).get()), 3);
  auto drive = Drive(0x8000);
  drive->SetVaultID(200001);
  // 0xC000 does not match the mask 0x40000, but the listed vault is asked first.
  EXPECT_EQ(f.ApplyFilter(drive.get()), 0);
  // The mask is written in decimal: 262144 is 0x40000.
  EXPECT_EQ(f.Serialize(), QStringLiteral("type=53|262144|1|EXE|1|200001"));
}

TEST(FilterTexts, WriteExactlyAndReadBack) {
  C_KWFiltreSize size;
  size.SetSizeRange(0, 1048576);
  EXPECT_EQ(size.Serialize(), QStringLiteral("type=52|16384|0|1048576"));
  C_KWFiltreExtension ext;
  ext.AddIncludedExtensions({QStringLiteral("doc"), QStringLiteral("xls")});
  ext.AddExcludedExtension(QStringLiteral("tmp"));
  // After the mask come the take-all flag and two lists, each led by its count: 2|doc|xls and
  // 1|tmp.
  EXPECT_EQ(ext.Serialize(), QStringLiteral("type=50|16384|0|2|doc|xls|1|tmp"));
  C_KWFiltreExcludeExtension negative;
  negative.AddVaultID(-1);
  EXPECT_EQ(negative.Serialize(), QStringLiteral("type=53|0|0|1|18446744073709551615"));

  RegisterSelectionClasses();
  // Shows how much of a text each reader demands. Type 53 does without the count of vaults, while
  // type 50 insists on both counts.
  struct Case { QString text; bool made; } cases[] = {
      {QStringLiteral("type=50|16384|1|0"), false},  // no count of excluded extensions
      {QStringLiteral("type=50|16384|1|0|0"), true},
      {QStringLiteral("type=53|0|0"), true},
      {QStringLiteral("type=53|0"), false},
      {QStringLiteral("type=52|1|2"), false},
      {QStringLiteral("type=52|1|2|3|ignored"), true},
  };
  for (const Case& c : cases) {
    I_KWSerialize* made = nullptr;
    EXPECT_EQ(C_KWDataUtils::CreateFromSerialized(c.text, &made), c.made) << c.text.toStdString();
    if (made) {
      EXPECT_EQ(GetSerialType(made->Serialize()), GetSerialType(c.text));
    }
    // Still null when nothing was made, and deleting null does nothing.
    delete made;
  }
  C_KWFiltreExtension wrong;
  // A text of type 52 must not fill a filter of type 50.
  EXPECT_FALSE(wrong.Unserialize(size.Serialize()));

  // A separator inside an extension survives the text.
  C_KWFiltreExtension piped;
  piped.AddIncludedExtension(QStringLiteral("a|b"));
  C_KWFiltreExtension back;
  ASSERT_TRUE(back.Unserialize(piped.Serialize()));
  // The extension has to come back as one entry; split at the "|" it would match neither "a" nor
  // "b" here.
  EXPECT_EQ(back.ApplyFilter(File("/x/f.a|b").get()), 0);
  // The negative vault id reads back as -1.
  C_KWFiltreExcludeExtension negBack;
  ASSERT_TRUE(negBack.Unserialize(negative.Serialize()));
  EXPECT_EQ(negBack.ApplyFilter(File("/x/f.z", 0, -1).get()), 0);
}

TEST(FilterClones, KeepTheirFieldsButNotTheExcludedNames) {
  C_KWFiltreExtension f;
  f.AddIncludedExtension(QStringLiteral("doc"));
  f.AddExcludedExtension(QStringLiteral("tmp"));
  f.AddExcludedName(QStringLiteral("secret.doc"));
  std::unique_ptr<I_KWDataFilter> clone(f.Clone());
  EXPECT_EQ(f.ApplyFilter(File("/a/secret.doc").get()), 1);
  // The clone no longer knows the excluded name, so the included extension "doc" takes the file.
  EXPECT_EQ(clone->ApplyFilter(File("/a/secret.doc").get()), 0);
  // The texts are equal because excluded names are not written, which is also why the filter read
  // back below takes the file.
  EXPECT_EQ(clone->Serialize(), f.Serialize());
  C_KWFiltreExtension back;
  back.Unserialize(f.Serialize());
  EXPECT_EQ(back.ApplyFilter(File("/a/secret.doc").get()), 0);
  // A take-all source gives a clone without included extensions.
  f.SetTakeAll();
  std::unique_ptr<I_KWDataFilter> all(f.Clone());
  // Take-all is 1 and the included list is empty, but the exclusion of "tmp" is kept.
  EXPECT_EQ(all->Serialize(), QStringLiteral("type=50|16384|1|0|1|tmp"));

  C_KWFiltreSize size;
  size.SetSizeRange(5, 9);
  size.SetDriveMask(0x8000);
  // The unusual mask and range make a field that the clone failed to copy show up in the text.
  EXPECT_EQ(std::unique_ptr<I_KWDataFilter>(size.Clone())->Serialize(), size.Serialize());
  C_KWFiltreExcludeExtension ex;
  ex.AddExtension(QStringLiteral("a"));
  ex.AddVaultID(3);
  EXPECT_EQ(std::unique_ptr<I_KWDataFilter>(ex.Clone())->Serialize(), ex.Serialize());
}

}  // namespace
