// Archives checked with the zip and unzip commands, and extraction that never
// writes outside its destination.
#include "agent/protocol/C_KWZip.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <iterator>
#include <string>

#include "test/support/TestSupport.h"

namespace {

QString Root() { return QString::fromStdString(nvtest::PlatRoot()); }

void Write(const QString& path, const std::string& data = "x") {
  QDir().mkpath(QFileInfo(path).path());
  nvtest::WriteFile(path.toStdString(), data);
}

std::string Listing(const QString& archive) {
  std::string out;
  FILE* pipe = popen(("unzip -Z1 '" + archive.toStdString() + "' | sort").c_str(), "r");
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

bool Tests(const QString& archive) {
  return std::system(("unzip -tq '" + archive.toStdString() + "' >/dev/null").c_str()) == 0;
}

TEST(Zip, FilesSkipMissingOnesAndKeepBareNames) {
  Write(Root() + "/a/one.txt", "1");
  Write(Root() + "/b/one.txt", "2");
  Write(Root() + "/a/three.txt", "3");
  const QString archive = Root() + "/out/files.zip";
  QDir().mkpath(Root() + "/out");
  EXPECT_TRUE(C_KWZip::ZipFiles({Root() + "/a/one.txt", Root() + "/a/missing.txt", Root() + "/b/one.txt",
                                 Root() + "\\a\\three.txt"},
                                archive));
  EXPECT_TRUE(Tests(archive));
  EXPECT_EQ(Listing(archive), "one.txt\none.txt\nthree.txt\n");
}

TEST(Zip, FolderLeavesOutHiddenSvnLinksAndTheArchiveFolder) {
  const QString tree = Root() + "/tree";
  Write(tree + "/top.txt");
  Write(tree + "/.hidden");
  Write(tree + "/.svn/entries");
  Write(tree + "/sub/.svn");
  Write(tree + "/sub/deep/f.bin", std::string(70000, 'q'));
  QDir().mkpath(tree + "/empty");
  Write(tree + "/Logs2/x");
  Write(tree + "/\u0105.txt");
  QFile::link(tree + "/sub", tree + "/loop");
  const QString archive = tree + "/logs/pack.zip";
  QDir().mkpath(tree + "/logs");
  ASSERT_TRUE(C_KWZip::ZipFolder(tree, archive, ""));
  EXPECT_TRUE(Tests(archive));
  EXPECT_EQ(Listing(archive),
            "?.txt\nempty/\nsub/\nsub/deep/\nsub/deep/f.bin\ntop.txt\n");

  // Extracted by unzip, and ours extracts what zip wrote.
  const QString out = Root() + "/x1";
  ASSERT_TRUE(C_KWZip::UnzipArchive(out, archive));
  EXPECT_EQ(QFileInfo(out + "/sub/deep/f.bin").size(), 70000);
  EXPECT_TRUE(QFileInfo(out + "/empty").isDir());
  const QString theirs = Root() + "/theirs.zip";
  ASSERT_EQ(std::system(("cd '" + tree.toStdString() + "' && zip -rq '" + theirs.toStdString() + "' top.txt sub")
                            .c_str()),
            0);
  ASSERT_TRUE(C_KWZip::UnzipArchive(Root() + "/x2/", theirs));
  EXPECT_TRUE(QFileInfo::exists(Root() + "/x2/sub/deep/f.bin"));
}

TEST(Zip, ArchiveInsideThePackedFolderFailsAndIsRemoved) {
  const QString tree = Root() + "/self";
  Write(tree + "/a.txt");
  const QString archive = tree + "/self.zip";
  EXPECT_FALSE(C_KWZip::ZipFolder(tree, archive, ""));
  EXPECT_FALSE(QFileInfo::exists(archive));
}

TEST(Zip, ExtractionRefusesEntriesThatLeaveTheDestination) {
  const QString dest = Root() + "/dest";
  QDir().mkpath(dest);
  QFile::link("/tmp", dest + "/out");
  // A link planted in the destination gets no folder made through it.
  QDir().mkpath(Root() + "/outside");
  QFile::link(Root() + "/outside", dest + "/planted");
  const char* const names[] = {"../x", "/etc/nvtest-x", "a/../../x", "..\\x", "c:/x", "out/nvtest-escape",
                               "planted/sub/f.txt", "planted/made/"};
  std::string script = "import zipfile\n";
  for (size_t i = 0; i < std::size(names); ++i)
    script += "z = zipfile.ZipFile('" + Root().toStdString() + "/evil" + std::to_string(i) +
              ".zip', 'w'); z.writestr('ok.txt', 'o'); z.writestr(r'" + names[i] + "', 'bad'); z.close()\n";
  nvtest::WriteFile(Root().toStdString() + "/make.py", script);
  ASSERT_EQ(std::system(("python3 '" + Root().toStdString() + "/make.py'").c_str()), 0);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_FALSE(C_KWZip::UnzipArchive(dest, Root() + "/evil" + QString::number(i) + ".zip"));
  }
  EXPECT_FALSE(QFileInfo::exists(Root() + "/x"));
  EXPECT_FALSE(QFileInfo::exists("/etc/nvtest-x"));
  EXPECT_FALSE(QFileInfo::exists("/tmp/nvtest-escape"));
  EXPECT_TRUE(QDir(Root() + "/outside").isEmpty());
  EXPECT_TRUE(QFileInfo::exists(dest + "/ok.txt"));
}

}  // namespace
