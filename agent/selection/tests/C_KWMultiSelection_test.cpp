// Multi-selections, backup strategies, restore sets and child statistics:
// their texts, the files they leave and the readers that take them back.
#include "agent/selection/C_KWMultiSelection.h"

#include <gtest/gtest.h>

#include <QFile>
#include <memory>

#include "agent/protocol/ValueList.h"
#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/selection/C_KWBackupStrategy.h"
#include "agent/selection/C_KWChildInfo.h"
#include "agent/selection/C_KWDataInfoSelection.h"
#include "agent/selection/C_KWFiltreExtension.h"
#include "agent/selection/C_KWFiltreSize.h"
#include "agent/selection/C_KWVaultToRestore.h"
#include "agent/selection/KWSelectionClasses.h"
#include "test/support/TestSupport.h"

namespace {

const QString kApp = QStringLiteral("-");
// Asks for a temporary folder on each call, so tests keep the result when they need the same place
// twice. The closing slash matters, since file names are appended directly.
QString Base() { return QString::fromStdString(nvtest::MakeTempDir()) + "/x/"; }

// The selection includes one folder of vault 7. The folder record is a local that ends here, while
// the selection goes on with its own.
std::unique_ptr<C_KWDataInfoSelection> Taking(const QString& folder, int32_t id) {
  auto s = std::make_unique<C_KWDataInfoSelection>();
  C_KWDataFolderInfo f(folder, 7, kApp);
  s->Add(&f, 0);
  s->SetID(id);
  return s;
}

TEST(MultiSelection, FindsTheFirstTakingSelectionAndIgnoresEmptyOnes) {
  auto a = Taking("/A/", 3);
  auto b = Taking("/A/B/", 7);
  C_KWMultiSelection multi;
  EXPECT_TRUE(multi.IsEmpty());
  C_KWDataInfoSelection excludeOnly;
  C_KWDataFolderInfo x(QStringLiteral("/X/"), 7, kApp);
  excludeOnly.Add(&x, 1);
  // An empty selection is accepted with true but not listed: index 0 stays null and the
  // multi-selection still counts as empty.
  EXPECT_TRUE(multi.AddSelection(&excludeOnly));
  EXPECT_EQ(multi.GetSelection(0), nullptr);
  EXPECT_TRUE(multi.IsEmpty());
  EXPECT_FALSE(multi.AddSelection(nullptr));
  multi.AddSelection(a.get());
  multi.AddSelection(b.get());
  C_KWDataFileInfo file(QStringLiteral("/A/B/f.txt"), 7, kApp);
  // Both folders cover the file. The answer is 3, not 7, because the order of adding decides and
  // not the closer folder.
  EXPECT_EQ(multi.FindSelectionID(&file), 3);
  C_KWDataFileInfo other(QStringLiteral("/Z/f.txt"), 7, kApp);
  EXPECT_EQ(multi.FindSelectionID(&other), -1);
  EXPECT_TRUE(multi.IsTaken(&file));
  EXPECT_FALSE(multi.IsTaken(&other));
  C_KWDataFolderInfo root(QStringLiteral("/"), 7, kApp);
  std::unique_ptr<C_KWDataFolderInfo> top(C_KWDataFolderInfo::CreateRoot(7));
  // The root itself is not taken, but /A/ lies below it. The second question is the one that lets
  // a walk from the root reach the taken folders.
  EXPECT_FALSE(multi.IsTaken(top.get()));
  EXPECT_TRUE(multi.IsTakenOrAbove(top.get()));
  EXPECT_FALSE(multi.IsTakenOrAbove(nullptr));
}

TEST(MultiSelection, SerialisesToSelectionFilesAndReadsThemBack) {
  auto a = Taking("/A/", 3);
  auto b = Taking("/B/", 7);
  auto unnumbered = Taking("/C/", -1);
  C_KWMultiSelection multi;
  multi.AddSelection(a.get());
  multi.AddSelection(b.get());
  const QString base = Base();
  // After the base come the count and two fields for each selection: 2, then 3|3 and 7|7. The ids
  // also name the files.
  EXPECT_EQ(multi.SerializeTo(base), "type=200|" + base + "|2|3|3|7|7");
  EXPECT_TRUE(QFile::exists(base + "select3"));
  EXPECT_TRUE(QFile::exists(base + "select7"));
  multi.AddSelection(unnumbered.get());
  const QString text = multi.SerializeTo(base);
  // The id -1 is widened to 64 bits and written unsigned, which gives this file name.
  EXPECT_TRUE(QFile::exists(base + "select18446744073709551615"));

  I_KWSerialize* made = nullptr;
  // The factory has to know type 200 before it can make an object from the text.
  RegisterSelectionClasses();
  ASSERT_TRUE(C_KWDataUtils::CreateFromSerialized(text, &made));
  std::unique_ptr<C_KWMultiSelection> back(dynamic_cast<C_KWMultiSelection*>(made));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->SelectionCount(), 3);
  // The large unsigned number narrows back to -1 on reading, so an unnumbered selection stays
  // unnumbered.
  EXPECT_EQ(back->GetSelection(2)->GetID(), -1);
  EXPECT_EQ(back->GetSelection(1)->GetIncludedSorted()[0]->GetID(), QStringLiteral("/B"));

  C_KWMultiSelection none;
  EXPECT_TRUE(none.Unserialize("type=200|" + base + "|0"));
  // Two selections are announced but only one pair follows, so the text is refused.
  EXPECT_FALSE(none.Unserialize("type=200|" + base + "|2|3|3"));
  // A missing file reads as an empty selection: owned, not used.
  EXPECT_TRUE(none.Unserialize("type=200|" + base + "|1|99|99"));
  EXPECT_EQ(none.SelectionCount(), 0);
  // An unreadable selection file ends the reading with false.
  nvtest::WriteFile((base + "select5").toStdString(), "not a selection");
  EXPECT_FALSE(none.Unserialize("type=200|" + base + "|1|5|5"));
}

TEST(BackupStrategy, WritesTwoValueListsAndFoldersAndReadsThemBack) {
  auto a = Taking("/A/", 3);
  C_KWMultiSelection multi;
  multi.AddSelection(a.get());
  C_KWFiltreSize size;
  size.SetSizeRange(0, 100);
  C_KWFiltreExtension ext;
  ext.AddIncludedExtension(QStringLiteral("doc"));
  C_KWBackupStrategy strategy;
  // The null entry is dropped, so three arguments make a group of two filters and the keys stay
  // 0#0 and 0#1 without a gap.
  strategy.AddFilterGroup({&size, nullptr, &ext});
  // An empty group still counts and keeps its index; the group count is 2.
  strategy.AddFilterGroup({});
  strategy.AddMultiSelection(&multi);
  strategy.AddMultiSelection(nullptr);
  EXPECT_EQ(strategy.GroupCount(), 2);
  EXPECT_EQ(strategy.GetFilterGroup(0).size(), 2);
  EXPECT_TRUE(strategy.GetFilterGroup(5).isEmpty());
  EXPECT_EQ(strategy.SelectionCount(), 1);
  const QString base = Base();
  const QString text = strategy.SerializeTo(base);
  // The text holds only the folder and the two counts, 2 groups and 1 multi-selection. The
  // contents live in the files below it.
  EXPECT_EQ(text, "type=201|" + base + "|2|1");

  ValueList filters(base + "GlobalFilter");
  ASSERT_TRUE(filters.Load(true, false));
  // Key "0" holds the number of filters in group 0, and "0#0" and "0#1" hold their texts.
  EXPECT_EQ(filters.Get("0"), QStringLiteral("2"));
  EXPECT_EQ(filters.Get("0#0"), size.Serialize());
  EXPECT_EQ(filters.Get("0#1"), ext.Serialize());
  EXPECT_EQ(filters.Get("1"), QStringLiteral("0"));
  ValueList selections(base + "SelectionList");
  ASSERT_TRUE(selections.Load(true, false));
  // The multi-selection gets a folder of its own, "#0/", so that selections with equal ids in
  // different multi-selections do not overwrite each other's files.
  EXPECT_EQ(selections.Get("0"), "type=200|" + base + "#0/|1|3|3");
  EXPECT_TRUE(QFile::exists(base + "#0/select3"));

  // A non-filter in a group and a non-multi-selection in the list are skipped.
  filters.Set("1", "1");
  filters.Set("1#0", "type=203|1|2");
  filters.Save(true, 3);
  selections.Set("1", "type=52|1|2|3");
  selections.Save(true, 3);
  C_KWBackupStrategy back;
  // The second count is raised to 2 to match the entry added by hand; with 1 the reader would have
  // no cause to look at it.
  ASSERT_TRUE(back.Unserialize("type=201|" + base + "|2|2"));
  EXPECT_EQ(back.GroupCount(), 2);
  EXPECT_EQ(back.GetFilterGroup(0).size(), 2);
  EXPECT_TRUE(back.GetFilterGroup(1).isEmpty());
  EXPECT_EQ(back.MultiSelectionCount(), 1);
  C_KWDataFileInfo file(QStringLiteral("/A/f.txt"), 7, kApp);
  EXPECT_TRUE(back.IsTaken(&file));
  EXPECT_FALSE(back.IsTaken(nullptr));

  // Missing files: false, with what was read before kept.
  C_KWBackupStrategy missing;
  // A new base folder holds neither of the two files.
  EXPECT_FALSE(missing.Unserialize("type=201|" + Base() + "|1|1"));
  EXPECT_EQ(missing.GroupCount(), 0);
  // Removes just the second file. Groups are read before selections, so the reading fails halfway
  // with group 0 already in place.
  QFile::remove(base + "SelectionList");
  C_KWBackupStrategy half;
  EXPECT_FALSE(half.Unserialize("type=201|" + base + "|1|1"));
  EXPECT_EQ(half.GroupCount(), 1);
  // The count of multi-selections is missing here, which is refused as well.
  EXPECT_FALSE(half.Unserialize("type=201|" + base + "|1"));
}

TEST(RestoreSetAndChildInfo, KeepFirstValuesAndReadTheirTexts) {
  C_KWVaultToRestore set;
  set.Set(5, 9);
  // Key 5 keeps 9. The next two calls are ignored for their negative value and negative key, so
  // only one pair is written below.
  set.Set(5, 4);
  set.Set(6, -1);
  set.Set(-2, 1);
  EXPECT_EQ(set.Value(5), 9);
  EXPECT_EQ(set.Value(6), -1);
  EXPECT_EQ(set.Value(-2), -1);
  EXPECT_EQ(set.KeyOf(9), 5);
  EXPECT_EQ(set.KeyOf(1), -1);
  EXPECT_EQ(set.Serialize(), QStringLiteral("type=202|1|5|9"));

  C_KWVaultToRestore read;
  // Two pairs need four numbers after the count, and only two are there.
  EXPECT_FALSE(read.Unserialize("type=202|2|1|2"));
  // The count rules, not the length: the pair 9|9 lies beyond the one announced and is not read.
  EXPECT_TRUE(read.Unserialize("type=202|1|1|2|9|9"));
  EXPECT_EQ(read.Value(1), 2);
  EXPECT_EQ(read.Value(9), -1);
  EXPECT_TRUE(read.Unserialize("type=202|0"));
  EXPECT_TRUE(read.Unserialize("type=202|1|1|3"));  // the first value stays
  EXPECT_EQ(read.Value(1), 2);
  EXPECT_FALSE(read.Unserialize("type=203|1|1|3"));

  C_KWChildInfo info(3, 5000);
  // The count of files comes before the total size.
  EXPECT_EQ(info.Serialize(), QStringLiteral("type=203|3|5000"));
  C_KWChildInfo back;
  EXPECT_FALSE(back.Unserialize("type=203|3"));
  // Both numbers are required, but further fields are ignored.
  EXPECT_TRUE(back.Unserialize("type=203|12|4096|extra"));
  EXPECT_EQ(back.GetCount(), 12u);
  EXPECT_EQ(back.GetSize(), 4096u);
}

}  // namespace
