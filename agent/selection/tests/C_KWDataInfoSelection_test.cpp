// Backup selections: verdicts and check states over include, exclude and star
// lists and filters, the list changes, merging, and the selection file.
#include "agent/selection/C_KWDataInfoSelection.h"

#include <gtest/gtest.h>

#include <QFile>
#include <memory>

#include "agent/foundation/KWLog.h"
#include "agent/foundation/VersionTag.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWVersionInfo.h"
#include "agent/selection/C_KWFiltreExtension.h"
#include "agent/selection/C_KWFiltreSize.h"
#include "agent/selection/C_KWMultiSelection.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"

namespace {

using Folder = C_KWDataFolderInfo;
using File = C_KWDataFileInfo;
const QString kApp = QStringLiteral("-");

// Both builders default to vault 7, so a test names a vault only when it wants a record from a
// different one. The returned record often dies at the end of the statement that adds it, which
// works because a selection keeps records of its own.
std::unique_ptr<Folder> Dir(const QString& path, int32_t vault = 7) {
  return std::make_unique<Folder>(path, vault, kApp);
}
std::unique_ptr<File> Doc(const QString& path, uint64_t size = 10, int32_t vault = 7) {
  auto f = std::make_unique<File>(path, vault, kApp);
  f->SetSize(size);
  return f;
}

QString Tmp(const char* name) { return QString::fromStdString(nvtest::MakeTempDir()) + "/" + name; }
QByteArray Bytes(const QString& path) { return QByteArray::fromStdString(nvtest::ReadFile(path.toStdString())); }

TEST(SelectionVerdicts, ListsThenFilters) {
  C_KWDataInfoSelection s;
  s.Add(Dir("/Docs/").get(), 0);
  auto inside = Doc("/Docs/a.txt", 50);
  EXPECT_EQ(s.ApplyFilters(inside.get()), 0);

  C_KWFiltreSize small;
  // A lower bound of 0 sets no limit, so the 50-byte file fails only on the upper bound of 10.
  small.SetSizeRange(0, 10);
  s.AddFilter(&small);
  EXPECT_EQ(s.ApplyFilters(inside.get()), 1);  // a single filter can leave it out
  s.ClearFilters();
  C_KWFiltreExtension lookInside;  // says 2 for plain folders, 3 for this file
  s.AddFilter(&lookInside);
  EXPECT_EQ(s.ApplyFilters(Dir("/Docs/Sub/").get()), 0);  // taken stays taken

  // Not covered: the last filter opinion, or none.
  auto outside = Doc("/Other/b.doc");
  // The file lies outside /Docs/, and the extension filter, with nothing listed, has no opinion on
  // files, so the result stays 3.
  EXPECT_EQ(s.ApplyFilters(outside.get()), 3);
  C_KWFiltreExtension doc;
  doc.AddIncludedExtension(QStringLiteral("doc"));
  s.AddFilter(&doc);
  // Outside the lists a filter can also take a record: the .doc extension gives 0 although no list
  // covers /Other/.
  EXPECT_EQ(s.ApplyFilters(outside.get()), 0);
  EXPECT_EQ(s.ApplyFilters(nullptr), 3);

  // Another vault's record is never covered.
  EXPECT_EQ(s.ApplyFilters(Doc("/Docs/a.txt", 50, 8).get()), 3);
}

TEST(SelectionVerdicts, ExcludeWinsAndVersionedRecordsInheritNothing) {
  C_KWDataInfoSelection s;
  s.Add(Dir("/A/").get(), 0);
  // Both lists hold the record: built by hand, since Add replaces.
  auto both = Dir("/B/");
  s.Add(both.get(), 1);
  // The exclude entry for /B/ itself decides here; the included /A/ is a sibling and does not
  // reach it.
  EXPECT_EQ(s.ApplyFilters(both.get()), 1);
  // A star entry below an excluded folder does not lift the exclusion, as the next verdicts on /B/
  // show.
  s.Add(Doc("/B/in.txt").get(), 2);

  auto versioned = Doc("/B/old.txt");
  auto* version = new C_KWVersionInfo;
  version->SetVersionID(42);
  versioned->SetVersionInfo(version);
  // The same path gives two verdicts: without version information the file inherits the exclusion
  // of /B/, while with version 42 it inherits nothing and ends as not covered.
  EXPECT_EQ(s.ApplyFilters(Doc("/B/old.txt").get()), 1);
  EXPECT_EQ(s.ApplyFilters(versioned.get()), 3);

  C_KWDataInfoSelection rooted;
  std::unique_ptr<Folder> root(Folder::CreateRoot(7));
  rooted.Add(root.get(), 0);
  EXPECT_TRUE(rooted.IsIncluded(root.get()));
  // An included root covers records at any depth, but only in its own vault: the same path in
  // vault 9 gets 3.
  EXPECT_EQ(rooted.ApplyFilters(Doc("/deep/down/x.txt").get()), 0);
  EXPECT_EQ(rooted.ApplyFilters(Doc("/deep/down/x.txt", 1, 9).get()), 3);
}

TEST(SelectionStates, IncludedFolderWithExcludedSubfolder) {
  C_KWDataInfoSelection s;
  s.Add(Dir("/Docs/").get(), 0);
  s.Add(Dir("/Docs/Old/").get(), 1);
  // State 3 needs both facts: /Docs/ is included and an excluded item lies below it. /Docs/Work/
  // has no exclusion below and so gets plain 1.
  EXPECT_EQ(s.SelectionState(Dir("/Docs/").get()), 3);
  EXPECT_EQ(s.SelectionState(Dir("/Docs/Old/").get()), 0);
  EXPECT_EQ(s.SelectionState(Doc("/Docs/Old/f.txt").get()), 0);
  EXPECT_EQ(s.SelectionState(Dir("/Docs/Work/").get()), 1);
  EXPECT_EQ(s.SelectionState(Dir("/Else/").get()), -1);
  EXPECT_EQ(s.SelectionState(nullptr), -1);
  // Partly: not covered but with included items below.
  C_KWDataInfoSelection t;
  t.Add(Doc("/Docs/f.txt").get(), 0);
  EXPECT_EQ(t.SelectionState(Dir("/Docs/").get()), 2);
  // Below means below a whole folder name. "/Doc" is a prefix of "/Docs/f.txt" as text, yet the
  // file does not lie in that folder.
  EXPECT_FALSE(t.HasIncludedBelow(Dir("/Doc/").get()));
  t.Add(Dir("/Docs/").get(), 1);
  EXPECT_EQ(t.SelectionState(Dir("/Docs/").get()), 0);  // Add cleared the file below
}

TEST(SelectionLists, AddReplacesDecisionsBelowAndGettersOrder) {
  C_KWDataInfoSelection s;
  EXPECT_FALSE(s.Add(nullptr, 0));
  EXPECT_TRUE(s.Add(Doc("/x").get(), 5));  // an unknown kind adds nothing
  // Sets up one included and one excluded item below /A/ and a star on /A/ itself, so that the
  // later include of /A/ has something to clear in all three lists.
  s.Add(Doc("/A/b/f.txt").get(), 0);
  s.Add(Dir("/A/c/").get(), 1);
  s.Add(Dir("/A/").get(), 2);
  EXPECT_TRUE(s.IsEmpty() == false);
  s.Add(Dir("/A/").get(), 0);  // clears below and the equal star entry
  EXPECT_EQ(s.GetIncludedSorted().size(), 1);
  EXPECT_TRUE(s.GetExcluded().isEmpty());
  EXPECT_TRUE(s.GetStarred().isEmpty());
  s.Add(Doc("/A/z.txt").get(), 2);  // star removes nothing
  EXPECT_EQ(s.GetStarred().size(), 1);
  EXPECT_EQ(s.GetTopItems().size(), 1);  // the star file lies below /A/
  // Only the star file is left after this, and stars do not count as content, so the selection is
  // empty again.
  EXPECT_TRUE(s.RemoveItem(Dir("/A/").get()));
  EXPECT_TRUE(s.IsEmpty());

  C_KWDataInfoSelection order;
  // Added out of order on purpose, to show that the getter sorts and does not return the order of
  // adding.
  for (const char* id : {"/b", "/A", "/a"}) order.Add(Doc(id).get(), 0);
  QStringList ids;
  for (I_KWDataInfo* r : order.GetIncludedSorted()) ids << r->GetID();
  EXPECT_EQ(ids, (QStringList{"/A", "/a", "/b"}));
  order.Add(Doc("/s", 1, 9).get(), 2);
  // Vault 9 comes from a star entry alone, so the vault list looks beyond the included records.
  EXPECT_EQ(order.GetVaultIDs(), (QList<int32_t>{7, 9}));
  C_KWDataInfoSelection starOnly;
  starOnly.Add(Doc("/s").get(), 2);
  starOnly.Add(Doc("/t").get(), 1);
  // Stars and exclusions take nothing by themselves; without an included record the selection
  // counts as empty.
  EXPECT_TRUE(starOnly.IsEmpty());
}

TEST(SelectionLists, MergeAddsShallowRecordsFirst) {
  C_KWDataInfoSelection mine;
  // This deep include must vanish in the merge, because adding /A/ clears the decisions below it.
  mine.Add(Dir("/A/B/C/").get(), 0);
  C_KWDataInfoSelection other;
  other.Add(Dir("/A/").get(), 0);
  other.Add(Dir("/A/B/").get(), 1);
  C_KWFiltreSize filter;
  other.AddFilter(&filter);
  EXPECT_FALSE(mine.Merge(nullptr));
  // The order matters: were the exclusion of /A/B/ added before the include of /A/, that include
  // would wipe it out. Shallow first leaves one included and one excluded record.
  EXPECT_TRUE(mine.Merge(&other));
  ASSERT_EQ(mine.GetIncludedSorted().size(), 1);
  EXPECT_EQ(mine.GetIncludedSorted()[0]->GetID(), QStringLiteral("/A"));
  ASSERT_EQ(mine.GetExcluded().size(), 1);
  EXPECT_EQ(mine.GetExcluded()[0]->GetID(), QStringLiteral("/A/B"));
  EXPECT_EQ(mine.GetFilters().size(), 1u);
  // The merged selection holds a filter object of its own, so the two selections do not share one.
  EXPECT_NE(mine.GetFilters()[0], &filter);
}

// Gives a selection one record in each list and two filters. The filters are locals that die on
// return, so the selection must not point to them. The "|" in the mail name checks that a field
// separator inside a path survives the file.
C_KWDataInfoSelection* Filled(C_KWDataInfoSelection& s) {
  s.Add(Dir("/Docs/").get(), 0);
  s.Add(Dir("/Docs/Old/").get(), 1);
  s.Add(Doc("/Mail/a|b.eml").get(), 2);
  C_KWFiltreExtension ext;
  ext.AddIncludedExtension(QStringLiteral("doc"));
  s.AddFilter(&ext);
  C_KWFiltreSize size;
  size.SetSizeRange(1, 2);
  s.AddFilter(&size);
  return &s;
}

TEST(SelectionFile, RoundTripsByteForByte) {
  C_KWDataInfoSelection s;
  Filled(s);
  const QString path = Tmp("sub/dir/select1");  // folders are made
  ASSERT_TRUE(s.ToFiles(path));
  const QByteArray first = Bytes(path);
  // The length 4 is the whole tag: two letters and two bytes. The records follow at once, with no
  // line break between, which is why the first "+" comes right after \x02.
  EXPECT_TRUE(first.startsWith(QByteArray("KW\x01\x02", 4)));
  // Filters follow the mark, one text per line, in the order they were added.
  EXPECT_TRUE(first.contains("\n-FILTER-\ntype=50|16384|0|1|doc|0\ntype=52|16384|1|2\n"));
  EXPECT_TRUE(first.contains("\x02+type=2|"));

  C_KWDataInfoSelection back;
  ASSERT_TRUE(back.FromFiles(path));
  EXPECT_EQ(back.GetIncludedSorted().size(), 1);
  EXPECT_EQ(back.GetExcluded().size(), 1);
  EXPECT_EQ(back.GetStarred().size(), 1);
  EXPECT_EQ(back.GetFilters().size(), 2u);
  const QString again = Tmp("again");
  ASSERT_TRUE(back.ToFiles(again));
  // Comparing bytes catches losses that the counts above would miss, such as a changed path or
  // filter field.
  EXPECT_EQ(Bytes(again), first);
}

TEST(SelectionFile, ReaderRefusesWrongTagsAndSkipsStrayLines) {
  C_KWDataInfoSelection s;
  // Filled first, so that the checks below can tell an untouched selection from a cleared one.
  Filled(s);
  // Missing paths and folders leave the selection as it is.
  EXPECT_TRUE(s.FromFiles(Tmp("missing")));
  EXPECT_TRUE(s.FromFiles(QString::fromStdString(nvtest::MakeTempDir())));
  EXPECT_FALSE(s.IsEmpty());

  const QString wrong = Tmp("wrong");
  // Only the last byte of the tag differs from a good file.
  nvtest::WriteFile(wrong.toStdString(), std::string("KW\x01\x03", 4) + "+type=2|x\n");
  std::vector<QString> lines;
  KWSetLogSink([&](int, uint32_t, uint32_t, const QString& text) { lines.push_back(text); });
  EXPECT_FALSE(s.FromFiles(wrong));
  // Unlike a missing path, a refused file does empty the selection, filters included.
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(s.GetFilters().empty());

  // A filter among the records, a record after the mark, an empty line and a
  // line without prefix: only the last two are reported, none is stored.
  Filled(s);
  C_KWFiltreSize size;
  C_KWDataFolderInfo folder(QStringLiteral("/X/"), 7, kApp);
  const QString mixed = Tmp("mixed");
  // Just two lines here are good: the folder /X/ with its "+" before the mark, and the size filter
  // at the end, whose "\r\n" ending must be accepted too.
  const std::string body = std::string("KW\x01\x02", 4) + "+" + size.Serialize().toStdString() +
                           "\n\nnoprefix\n+" + folder.Serialize().toStdString() + "\n-FILTER-\n" +
                           folder.Serialize().toStdString() + "\n\n" + size.Serialize().toStdString() +
                           "\r\n";
  nvtest::WriteFile(mixed.toStdString(), body);
  EXPECT_TRUE(s.FromFiles(mixed));
  // One record and one filter also prove that reading replaces what Filled put in and does not add
  // to it.
  ASSERT_EQ(s.GetIncludedSorted().size(), 1);
  EXPECT_EQ(s.GetIncludedSorted()[0]->GetID(), QStringLiteral("/X"));
  EXPECT_EQ(s.GetFilters().size(), 1u);
  // The sink refers to the local list of lines, so it has to go before that list does.
  KWSetLogSink(nullptr);
}

TEST(SelectionFile, FailedWriteKeepsThePreviousFile) {
  C_KWDataInfoSelection s;
  Filled(s);
  const QString path = Tmp("keep");
  ASSERT_TRUE(s.ToFiles(path));
  const QByteArray before = Bytes(path);
  // Changes the content, so that a write which wrongly got through would show as different bytes.
  s.Add(Dir("/More/").get(), 0);
  {
    // The inner block limits the fault to this one write.
    nvtest::FaultyFileSystem disk;
    disk.DiskFullAt(1);
    EXPECT_FALSE(s.ToFiles(path));
  }
  EXPECT_EQ(Bytes(path), before);
  {
    nvtest::FaultyFileSystem disk;
    // Here the data can be written but not moved into place; the old file must survive this later
    // failure as well.
    disk.FailRename();
    EXPECT_FALSE(s.ToFiles(path));
  }
  EXPECT_EQ(Bytes(path), before);
  // With the faults gone the same call succeeds, so a failed write leaves the selection usable.
  EXPECT_TRUE(s.ToFiles(path));
  EXPECT_NE(Bytes(path), before);
}

}  // namespace
