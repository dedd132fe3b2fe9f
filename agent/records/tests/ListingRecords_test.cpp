// Folder and remote-file records: vault listing lines, child texts, metadata,
// the legacy list form and the folder fallback of the object factory.
#include <gtest/gtest.h>

#include <memory>

#include "agent/foundation/KWList.h"
#include "agent/foundation/KWLog.h"
#include "agent/records/C_KWDataFolderInfo.h"
#include "agent/records/C_KWDataRemoteFileInfo.h"
#include "agent/records/C_KWDataUtils.h"
#include "agent/records/C_KWFLU.h"
#include "agent/records/C_KWVersionInfo.h"

namespace {

// An error line as the log receives it.
QString Err(const QString& text) { return QStringLiteral("   -Error-") + text; }

// A listing line or legacy text from its fields, escaped as the service writes it.
QString Line(const QStringList& fields) { return JoinList(fields, '|'); }

// Gathers log lines of each level, not errors alone, so an empty log here means that nothing was
// logged at all. As the sink points into this object, TearDown has to remove it before the object
// is destroyed.
class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    KWSetLogSink([this](int, uint32_t, uint32_t, const QString& t) { log.append(t); });
  }
  void TearDown() override { KWSetLogSink({}); }
  // Drops the factory's yes or no; a caller sees a failure as a null pointer. The returned object
  // belongs to the unique_ptr.
  static std::unique_ptr<I_KWSerialize> Create(const QString& text) {
    I_KWSerialize* out = nullptr;
    C_KWDataUtils::CreateFromSerialized(text, &out);
    return std::unique_ptr<I_KWSerialize>(out);
  }
  QStringList log;
};

// Checks which fields count at each line length. The order is kind, path, size, rights, changed
// date, put date and did, then the former path, one field not checked here, metadata, digest,
// crypt type, version count and versions' size.
TEST_F(Listing, FileLinesOfSevenThirteenAndFourteenFields) {
  // Seven fields: no former, metadata, digest or versions; the hash is the date.
  C_KWDataRemoteFileInfo seven;
  // The folder inside the item's path joins the listed folder: "/x/" and "sub/a.txt" give the path
  // /x/sub/ and the name a.txt. The line end must not stay on the last field, the did.
  ASSERT_TRUE(seven.Import("F|sub/a.txt|42|RWDel|2010-02-03 04:05:06|2010-01-01 10:00:00|did7\r\n",
                           "/x/", 9, "app"));
  EXPECT_EQ(seven.GetPath(), QStringLiteral("/x/sub/"));
  EXPECT_EQ(seven.GetName(), QStringLiteral("a.txt"));
  EXPECT_EQ(seven.GetID(), QStringLiteral("/x/sub/a.txt"));
  EXPECT_EQ(seven.GetDisplayInfo()->GetCaption(), QStringLiteral("a.txt"));
  EXPECT_EQ(seven.GetSize(), 42u);
  EXPECT_EQ(seven.GetAttributes(), uint64_t{0x1 | 0x2 | 0x4});
  EXPECT_EQ(seven.GetHash(), QStringLiteral("2010-02-03 04:05:06"));
  EXPECT_EQ(seven.GetDput(), QStringLiteral("2010-01-01 10:00:00"));
  EXPECT_EQ(seven.GetDid(), QStringLiteral("did7"));
  EXPECT_EQ(seven.GetVaultID(), 9);
  EXPECT_EQ(seven.GetApp(), QStringLiteral("app"));
  EXPECT_TRUE(seven.GetFormer().isEmpty());
  EXPECT_TRUE(seven.GetMeta().isEmpty());
  EXPECT_TRUE(seven.GetDigest().isEmpty());
  EXPECT_EQ(seven.GetVersionInfo(), nullptr);

  // Thirteen fields: field 9 is read (a mail's metadata empties the hash), 10 to 12 are not.
  C_KWDataRemoteFileInfo thirteen;
  // The put date is not a date and reads as empty instead of failing the line. Digest and crypt
  // type hold real values here, so the empty results below show that they were skipped.
  ASSERT_TRUE(thirteen.Import(Line({"F", "m.eml", "1", "R", "2010-02-03 04:05:06", "bad date", "d",
                                    "old/m.eml", "", "2|#type=1|1|#;", "sha", "KW3DES2", "5"}),
                              "/", 1, "-"));
  EXPECT_EQ(thirteen.GetFormer(), QStringLiteral("old/m.eml"));
  EXPECT_EQ(thirteen.GetMeta(), QStringLiteral("2|#type=1|1|#;"));
  EXPECT_TRUE(thirteen.GetHash().isEmpty());
  EXPECT_TRUE(thirteen.GetDput().isEmpty());
  EXPECT_TRUE(thirteen.GetDigest().isEmpty());
  EXPECT_EQ(thirteen.GetCryptType(), 0);

  // Fourteen fields: digest, crypt type, versions; a contact's metadata gives its hash.
  C_KWDataRemoteFileInfo fourteen;
  // A version part is attached first to show that Import replaces it: 3 and 300 are expected, not
  // 9 and 9.
  fourteen.SetVersionInfo(new C_KWVersionInfo(9, 9));
  // The crypt type's name ends in a carriage return and still has to be recognised as type 2.
  ASSERT_TRUE(
      fourteen.Import(Line({"F", "c.xml", "1", "rMvCdDrvS", "d", "2011-05-06 07:08:09", "d", "",
                            " ", "2|#type=2|10|#hash=2|hc|#;", "sha", "KW3DESCBC\r", "3", "300"}),
                      "/c/", 1, "-"));
  EXPECT_EQ(fourteen.GetHash(), QStringLiteral("hc"));
  EXPECT_EQ(fourteen.GetDigest(), QStringLiteral("sha"));
  EXPECT_EQ(fourteen.GetCryptType(), 2);
  EXPECT_EQ(fourteen.GetAttributes(), uint64_t{0x2000 | 0x4000 | 0x8000 | 0x10000});
  ASSERT_NE(fourteen.GetVersionInfo(), nullptr);
  EXPECT_EQ(fourteen.GetVersionInfo()->GetVersionCount(), 3);
  EXPECT_EQ(fourteen.GetVersionInfo()->GetVersionsSize(), 300);

  // Version count 0 attaches no version part; a blank metadata field reads as none.
  C_KWDataRemoteFileInfo noVersions;
  // Without metadata that says otherwise, the hash is the changed date, taken as it stands: "dm"
  // is not checked for being a date.
  ASSERT_TRUE(noVersions.Import("F|n|1|R|dm|d|d|f| | |sha|NOT_CRYPTED|0|0", "/", 1, "-"));
  EXPECT_EQ(noVersions.GetVersionInfo(), nullptr);
  EXPECT_TRUE(noVersions.GetMeta().isEmpty());
  EXPECT_EQ(noVersions.GetHash(), QStringLiteral("dm"));
  EXPECT_TRUE(log.isEmpty());
}

TEST_F(Listing, WrongKindsAndShortLines) {
  C_KWDataRemoteFileInfo file;
  C_KWDataFolderInfo folder;
  // Six fields are too few, and the refusal is silent, as it is for the unknown kind X. Only a
  // complete line of the opposite kind is logged.
  EXPECT_FALSE(file.Import("F|a|1|R|d|d", "/", 1, "-"));
  EXPECT_FALSE(folder.Import("D|a|1|R|d|d", "/", 1, "-"));
  EXPECT_FALSE(file.Import("X|a|1|R|d|d|d", "/", 1, "-"));
  EXPECT_TRUE(log.isEmpty());
  EXPECT_FALSE(file.Import("D|a|1|R|d|d|d", "/", 1, "-"));
  EXPECT_FALSE(folder.Import("F|a|1|R|d|d|d", "/", 1, "-"));
  // The log is compared as a whole, which also proves that the three refusals above added nothing.
  // Both messages carry the same class name in front, whichever class refused.
  EXPECT_EQ(log, QStringList({Err("C_KWDataRemoteFileInfo::Import() > Directory, not a file"),
                              Err("C_KWDataRemoteFileInfo::Import() > File, not a directory")}));
  // A refused line leaves the record as it was, here still without a name.
  EXPECT_TRUE(file.GetName().isEmpty());
  EXPECT_TRUE(folder.GetName().isEmpty());
}

TEST_F(Listing, ItemPathsThatLeaveTheListedFolderAreRefused) {
  // The zero character is put in as a QChar because a C string literal would end at it.
  const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
  for (const QString& path :
       {QStringLiteral(".."), QStringLiteral("../x"), QStringLiteral("a/../../x"),
        QStringLiteral("./a"), QStringLiteral("a/."), QStringLiteral("a\\..\\b"), nul}) {
    QStringList fields = {"F", path, "1", "R", "d", "d", "d"};
    // Joined plainly and not through Line, so that the path reaches Import without escaping.
    C_KWDataRemoteFileInfo file;
    log.clear();
    EXPECT_FALSE(file.Import(fields.join('|'), "/x/", 1, "-")) << path.toStdString();
    EXPECT_EQ(log.size(), 1);
    EXPECT_TRUE(file.GetID().isEmpty());
    fields[0] = "D";
    C_KWDataFolderInfo folder;
    EXPECT_FALSE(folder.Import(fields.join('|'), "/x/", 1, "-"));
    EXPECT_TRUE(folder.GetName().isEmpty());

    // A keyed entry is a second way in for the same path, so it has to refuse the same names.
    C_KWFLU entry;
    entry.AddValue("type", "F");
    entry.AddValue("name", path);
    EXPECT_FALSE(file.Import(&entry, "/x/", 1, "-"));
  }
  // Names that only look like dots are names.
  C_KWDataRemoteFileInfo dotted;
  // Only a whole part equal to "." or ".." is refused; "..b" and "..." are ordinary names.
  EXPECT_TRUE(dotted.Import("F|a/..b/...|1|R|d|d|d", "/x/", 1, "-"));
  EXPECT_EQ(dotted.GetID(), QStringLiteral("/x/a/..b/..."));
}

TEST_F(Listing, DirectoryLinesAndSpecialFolders) {
  struct Case {
    const char* line;
    int special;
  };
  // The number in the ninth field decides first: 42 gives 1 even with the Olc right, and 18400
  // gives 20. Without a readable number, as with "nan" or a short line, Olc gives 8. A 7 has no
  // kind of its own and gives 0.
  for (const Case c :
       {Case{"D|docs|0|R|d|x|did", 0}, Case{"D|docs|0|Olc|d|x|did", 8},
        Case{"D|docs|0|Olc|d|x|did|from|42", 1}, Case{"D|docs|0|R|d|x|did|from|18400", 20},
        Case{"D|docs|0|R|d|x|did|from|7", 0}, Case{"D|docs|0|Olc|d|x|did|from|nan", 8}}) {
    C_KWDataFolderInfo folder;
    ASSERT_TRUE(folder.Import(c.line, "/r/", 4, "-")) << c.line;
    EXPECT_EQ(folder.GetSpecial(), c.special) << c.line;
  }
  C_KWDataFolderInfo folder;
  // The item's path has a folder in it, so the record's path becomes /r/a/ and its full path
  // /r/a/docs/. The code 30000 gives special kind 50 in spite of Olc.
  ASSERT_TRUE(folder.Import("D|a/docs|12|RWOlc|2012-01-01 00:00:00|ignored|did9|from text|30000",
                            "/r/", 4, "a"));
  EXPECT_EQ(folder.GetPath(), QStringLiteral("/r/a/"));
  EXPECT_EQ(folder.GetFullPath(), QStringLiteral("/r/a/docs/"));
  EXPECT_EQ(folder.GetDid(), QStringLiteral("did9"));
  EXPECT_EQ(folder.GetFrom(), QStringLiteral("from text"));
  EXPECT_EQ(folder.GetSpecial(), 50);
  EXPECT_EQ(folder.GetSize(), 12u);
  EXPECT_EQ(folder.GetHash(), QStringLiteral("2012-01-01 00:00:00"));

  // Clones and copies lose did and from, keep the special kind.
  std::unique_ptr<I_KWDataInfo> clone(folder.Clone());
  auto* copy = dynamic_cast<C_KWDataFolderInfo*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->GetDid().isEmpty());
  EXPECT_TRUE(copy->GetFrom().isEmpty());
  EXPECT_EQ(copy->GetSpecial(), 50);
  EXPECT_EQ(copy->GetID(), folder.GetID());

  // The parent made on demand is a folder whose full path is the record's path.
  ASSERT_NE(folder.GetParent(), nullptr);
  EXPECT_EQ(folder.GetParent()->GetFullPath(), QStringLiteral("/r/a/"));
  EXPECT_EQ(folder.GetParent()->GetVaultID(), 4);
  // The parent already exists by now, so the new vault id has to reach it too.
  folder.SetVaultID(8);
  EXPECT_EQ(folder.GetParent()->GetVaultID(), 8);

  // The caller owns the root. It has a full path but no id, no path and no parent, and the missing
  // parent is what ends a walk upwards.
  std::unique_ptr<C_KWDataFolderInfo> root(C_KWDataFolderInfo::CreateRoot(3));
  EXPECT_EQ(root->GetFullPath(), QStringLiteral("/"));
  EXPECT_TRUE(root->GetID().isEmpty());
  EXPECT_TRUE(root->GetPath().isEmpty());
  EXPECT_EQ(root->GetParent(), nullptr);
  EXPECT_EQ(root->GetVaultID(), 3);
  EXPECT_EQ(root->GetDisplayInfo()->GetIcon(), 1);
}

TEST_F(Listing, DeepPathsCopyWithoutWalkingUp) {
  // A listed item a hundred thousand folders deep: a copy takes over the parent
  // already made and makes the next one only when asked, never the whole chain.
  const QString deep = QStringLiteral("/d").repeated(100000) + QStringLiteral("/f");
  // Building the whole chain would show at once: paths average some 100,000 two-byte characters,
  // and a hundred thousand of them come to about 20 GB.
  C_KWDataRemoteFileInfo file;
  file.SetFullPath(deep);
  // Asking for the parent makes it, so the clone below is taken from a record that already has
  // one.
  ASSERT_NE(file.GetParent(), nullptr);
  std::unique_ptr<I_KWDataInfo> clone(file.Clone());
  ASSERT_NE(clone->GetParent(), nullptr);
  EXPECT_EQ(clone->GetParent()->GetFullPath(), file.GetPath());
  // A clone of a clone is used as the source, so that a copy which lengthened the chain each time
  // would be noticed.
  std::unique_ptr<I_KWDataInfo> again(clone->Clone());
  C_KWDataRemoteFileInfo target;
  ASSERT_TRUE(target.SetSource(again.get(), 3));
  ASSERT_NE(target.GetParent(), nullptr);
  // The parent follows the vault id given to SetSource, not the source's own.
  EXPECT_EQ(target.GetParent()->GetVaultID(), 3);
  C_KWDataFolderInfo* grand = target.GetParent()->GetParent();
  ASSERT_NE(grand, nullptr);
  // One step up from 100,000 folders leaves 99,999: this ancestor is made only now, from its
  // child's path.
  EXPECT_EQ(grand->GetFullPath(), QStringLiteral("/d").repeated(99999) + QStringLiteral("/"));
}

TEST_F(Listing, KeyedListingEntry) {
  C_KWFLU entry;
  for (const auto& [k, v] : std::initializer_list<std::pair<const char*, const char*>>{
           {"type", "F"},
           {"name", "s/b.xml"},
           {"size", "7"},
           {"rights", "RW"},
           {"datem", "2013-01-01 00:00:00"},
           {"dated", "2013-02-02 00:00:00"},
           {"id", "did"},
           {"original_path", "o"},
           {"external_info", "2|#type=1|3|#;"},
           {"hash_sha1", "sha"},
           {"versions", "2"},
           {"versioning_size", "20"}}) {
    entry.AddValue(k, v);
  }
  C_KWDataRemoteFileInfo file;
  // Set beforehand because the entry has no key for the crypt type: Import has to put it back to 0
  // and not leave the old value.
  file.SetCryptType(2);
  ASSERT_TRUE(file.Import(&entry, "/f/", 5, "-"));
  EXPECT_EQ(file.GetID(), QStringLiteral("/f/s/b.xml"));
  EXPECT_EQ(file.GetDput(), QStringLiteral("2013-02-02 00:00:00"));
  EXPECT_TRUE(file.GetHash().isEmpty());  // a bookmark's metadata
  EXPECT_EQ(file.GetCryptType(), 0);
  EXPECT_EQ(file.GetFormer(), QStringLiteral("o"));
  ASSERT_NE(file.GetVersionInfo(), nullptr);
  EXPECT_EQ(file.GetVersionInfo()->GetVersionsSize(), 20);
  // A null entry is refused without a log line; the comparison at the end finds only the message
  // for kind X. In the line form an X is refused silently, here it is logged.
  EXPECT_FALSE(file.Import(nullptr, "/", 1, "-"));
  C_KWFLU folderEntry;
  folderEntry.AddValue("type", "X");
  EXPECT_FALSE(file.Import(&folderEntry, "/", 1, "-"));
  EXPECT_EQ(log, QStringList({Err("C_KWDataRemoteFileInfo::Import() > Directory, not a file")}));
}

TEST_F(Listing, RemoteFileMetadata) {
  C_KWDataRemoteFileInfo file;
  file.SetDid("D1");
  file.SetDigest("SHA");
  file.SetCryptType(1);
  const QString meta = file.MakeMetaData();
  // The crypt type is written by name: 1 becomes KW3DES2, seven characters long.
  EXPECT_EQ(meta, QStringLiteral("2|#type=2|12|#did=2|D1|#digest=3|SHA|#crypto=7|KW3DES2|#;"));

  // Version 2 fills did, digest and crypt type and still answers false.
  C_KWDataRemoteFileInfo restored;
  EXPECT_FALSE(restored.RestoreFromMetaData(meta + "\r\n"));
  EXPECT_EQ(restored.GetDid(), QStringLiteral("D1"));
  EXPECT_EQ(restored.GetDigest(), QStringLiteral("SHA"));
  EXPECT_EQ(restored.GetCryptType(), 1);

  // Version 1: exactly eight fields, versions and version id.
  ASSERT_TRUE(restored.RestoreFromMetaData("1|12|d|g|2|4|400|77\n"));
  EXPECT_EQ(restored.GetDid(), QStringLiteral("d"));
  EXPECT_EQ(restored.GetCryptType(), 2);
  ASSERT_NE(restored.GetVersionInfo(), nullptr);
  EXPECT_EQ(restored.GetVersionInfo()->GetVersionCount(), 4);
  EXPECT_EQ(restored.GetVersionInfo()->GetVersionID(), 77);
  // A version count of 0 removes the version part left by the text before, even though a version
  // id is given.
  ASSERT_TRUE(restored.RestoreFromMetaData("1|12|d|g|0|0|0|77"));
  EXPECT_EQ(restored.GetVersionInfo(), nullptr);

  EXPECT_TRUE(log.isEmpty());
  // Seven fields and nine: one too few and one too many are refused alike, each with one line that
  // quotes the text.
  for (const char* bad : {"1|12|d|g|2|4|400", "1|12|d|g|2|4|400|7|8"}) {
    log.clear();
    EXPECT_FALSE(restored.RestoreFromMetaData(bad));
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(
        log[0],
        Err("C_KWDataRemoteFileInfo::RestoreFromMetaData() metadata version 1 not correct ") + bad);
  }
  log.clear();
  EXPECT_FALSE(restored.RestoreFromMetaData("1|0|d|g|2|4|400|7"));  // another type: silent
  EXPECT_FALSE(restored.RestoreFromMetaData("2|#type=1|0|#;"));
  EXPECT_TRUE(log.isEmpty());
}

TEST_F(Listing, LegacyListFormAndTheFolderFallback) {
  // Nineteen fields: a file with digest, versions and an id of its own.
  const QString file = Line({"type=12",
                             "F",
                             "/a/b.txt",
                             "shown/b.txt",
                             "10",
                             "RW",
                             "2001-01-01 00:00:00",
                             "2001-02-02 00:00:00",
                             "7",
                             "app",
                             "did",
                             "former",
                             "0",
                             "x",
                             "2|#type=1|1|#;",
                             "sha",
                             "1",
                             "2",
                             "200",
                             "99"});
  auto made = Create(file);
  auto* remote = dynamic_cast<C_KWDataRemoteFileInfo*>(made.get());
  ASSERT_NE(remote, nullptr);
  // The last of the nineteen fields is the id and wins over the path, from which the id would
  // otherwise come.
  EXPECT_EQ(remote->GetID(), QStringLiteral("99"));
  EXPECT_EQ(remote->GetName(), QStringLiteral("b.txt"));
  EXPECT_EQ(remote->GetDisplayInfo()->GetCaption(), QStringLiteral("b.txt"));
  EXPECT_EQ(remote->GetVaultID(), 7);
  EXPECT_EQ(remote->GetFormer(), QStringLiteral("former"));
  EXPECT_EQ(remote->GetCryptType(), 1);
  // The metadata is of type 1, a mail, and that empties the hash as it does for a listing line.
  EXPECT_TRUE(remote->GetHash().isEmpty());
  ASSERT_NE(remote->GetVersionInfo(), nullptr);

  // A listed folder in the file form comes back from the factory as a folder.
  const QString dir = Line({"type=12", "D", "/a/sub", "sub", "0", "R", "2001-01-01 00:00:00", "",
                            "7", "app", "did", "", "0", "x", ""});
  // Assigning to `made` deletes the file record, so `remote` must not be used after this.
  made = Create(dir);
  auto* folder = dynamic_cast<C_KWDataFolderInfo*>(made.get());
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetFullPath(), QStringLiteral("/a/sub/"));
  // The directory bit comes with the kind D; the text gives no such number of its own.
  EXPECT_TRUE(folder->HasFlag(0x20));
  EXPECT_EQ(folder->GetVaultID(), 7);

  // Thirteen fields are too few, and without the folder bit nothing comes back.
  EXPECT_EQ(Create("type=12|F|/a|b|1|R|d|d|7|app|did|f|0|x"), nullptr);
}

}  // namespace
