// The listing container: one record per line kind, refused lines, release.
#include "agent/records/C_KWDataVaultContainer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <memory>

#include "agent/records/C_KWDataFileInfo.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/StringFile.h"
#include "test/support/TestSupport.h"

namespace {

// Builds a listing file line by line, hands it to a container and checks what comes back as
// records. The raw pointer goes straight into the container's constructor, and the tests never
// delete it. Both cases end by looking on disk for the listing and its ".idx" companion.
StringFile* Listing(const QString& path, std::initializer_list<const char*> lines) {
  auto* list = new StringFile(path, true, true, true);
  for (const char* line : lines) list->Add(line);
  return list;
}

}  // namespace

TEST(VaultContainer, RecordsPerLineAndRelease) {
  const QString path = QString::fromStdString(nvtest::MakeTempDir("vc")) + "/listing";
  C_KWDataFolderInfo folder("/remote/dir", 13000, "app");
  C_KWDataVaultContainer c(Listing(path, {"F|a.txt|42|RWDel|2010-02-03 04:05:06|2010-01-01 10:00:00|d1",
                                          "D|sub|0|RWDel|2010-02-03 04:05:06|2010-01-01 10:00:00|d2",
                                          "f|low|0|RWDel|2010-02-03 04:05:06|2010-01-01 10:00:00|d3",
                                          "D|short|1|R|d|d"}),
                           &folder);
  EXPECT_EQ(c.GetType(), 24);
  // Counts lines, not readable records: all four count, though indexes 2 and 3 yield null below.
  EXPECT_EQ(c.GetCount(), 4);
  // The caller owns each returned record. Both reads of index 1 stay alive together, so differing
  // addresses prove two objects, not reused memory.
  std::unique_ptr<I_KWDataInfo> file(c.GetAt(0)), dir(c.GetAt(1)), again(c.GetAt(1));
  ASSERT_TRUE(file && dir && again);
  EXPECT_EQ(file->GetType(), 12);
  EXPECT_EQ(dir->GetType(), 2);
  EXPECT_NE(dir.get(), again.get());  // built anew each time
  for (const I_KWDataInfo* r : {file.get(), dir.get()}) {
    // The folder was given without the trailing slash; its records report one.
    EXPECT_EQ(r->GetPath(), "/remote/dir/");
    EXPECT_EQ(r->GetVaultID(), 13000);
    EXPECT_EQ(r->GetApp(), "app");
  }
  EXPECT_EQ(c.GetAt(2), nullptr);  // a lower-case f is a folder line, and not a valid one
  EXPECT_EQ(c.GetAt(3), nullptr);  // fields missing
  EXPECT_EQ(c.GetAt(4), nullptr);
  EXPECT_EQ(c.GetAt(-1), nullptr);

  EXPECT_TRUE(c.Serialize().isEmpty());
  EXPECT_FALSE(c.Unserialize("type=24|x"));
  C_KWDataFileInfo any;
  EXPECT_FALSE(c.Add(&any));
  EXPECT_EQ(c.GetCount(), 4);

  // Called while the container is still in scope, so the checks see its emptied state before the
  // destructor runs.
  c.Release();
  EXPECT_EQ(c.GetCount(), 0);
  EXPECT_EQ(c.GetAt(0), nullptr);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(QFile::exists(path + ".idx"));
}

TEST(VaultContainer, WithoutAFolderTheListingGoesWithItsFiles) {
  const QString path = QString::fromStdString(nvtest::MakeTempDir("vc")) + "/listing";
  C_KWDataVaultContainer c(Listing(path, {"D|sub|0|RWDel|2010-02-03 04:05:06|2010-01-01 10:00:00|d2"}),
                           nullptr);
  // The line is well formed, so the zero comes from the null folder; no Release was needed to
  // remove the files.
  EXPECT_EQ(c.GetCount(), 0);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_FALSE(QFile::exists(path + ".idx"));
}
