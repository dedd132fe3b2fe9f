// Archives checked with the zip and unzip commands, and extraction that never
// writes outside its destination.
#include "agent/protocol/C_KWZip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "agent/protocol/tests/WideArchive.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

namespace {

QString Root() { return QString::fromStdString(nvtest::PlatRoot()); }

void Write(const QString& path, const std::string& data = "x") {
  QDir().mkpath(QFileInfo(path).path());
  nvtest::WriteFile(path.toStdString(), data);
}

// Runs `args` (no shell) in `workDir` (empty: here); its exit code, and
// what it wrote on standard output into `out` where given.
int RunCommand(std::vector<std::string> args, const std::string& workDir = {}, std::string* out = nullptr) {
  const std::string file = nvtest::MakeTempDir("run") + "/stdout";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  plat::StartOptions options;
  options.workDir = workDir;
  options.stdoutFd = fd;
  plat::Process process;
  int code = -1;
  if (fd >= 0 && plat::Process::Start(args, options, process) == plat::kSuccess &&
      process.Wait(60000, &code) != plat::kSuccess)
    code = -1;
  if (fd >= 0) ::close(fd);
  if (out) *out = nvtest::ReadFile(file);
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  return code;
}

// The archive's names, one a line, sorted.
std::string Listing(const QString& archive) {
  std::string out;
  RunCommand({"/usr/bin/unzip", "-Z1", archive.toStdString()}, {}, &out);
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line;
  return sorted;
}

bool Tests(const QString& archive) { return RunCommand({"/usr/bin/unzip", "-tq", archive.toStdString()}) == 0; }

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
  ASSERT_EQ(RunCommand({"/usr/bin/zip", "-rq", theirs.toStdString(), "top.txt", "sub"}, tree.toStdString()), 0);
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

// Entries whose sizes and places are given in the 64-bit form come out whole,
// stored or deflated: the zip library on its own reads such an entry on past
// its end (stored) or cannot find it (a place of all ones).
TEST(Zip, ExtractionReadsSizesAndPlacesGivenInTheirWideForm) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"one.txt", "first entry\n"}, {"sub/two.bin", std::string(100000, 'z') + "end"}};
  for (bool deflate : {false, true}) {
    const QString archive = Root() + (deflate ? "/wide-deflated.zip" : "/wide-stored.zip");
    nvtest::WriteFile(archive.toStdString(), ziptest::WideArchive(files, deflate));
    ASSERT_TRUE(Tests(archive)) << deflate;  // the unzip command reads it as written
    const QString out = Root() + (deflate ? "/wide-deflated" : "/wide-stored");
    EXPECT_TRUE(C_KWZip::UnzipArchive(out, archive)) << deflate;
    for (const auto& [name, data] : files) {
      QFile extracted(out + "/" + QString::fromStdString(name));
      ASSERT_TRUE(extracted.open(QIODevice::ReadOnly)) << name << " " << deflate;
      EXPECT_EQ(extracted.readAll().toStdString(), data) << name << " " << deflate;
    }
  }
}

// An entry whose bytes fail their check leaves the file that stood under its
// name as it was, and nothing else behind; whole entries replace what stands
// under theirs.
TEST(Zip, AFailingEntryLeavesNoPartOfItselfBehind) {
  const std::string root = Root().toStdString();
  nvtest::WriteFile(root + "/make-crc.py",
                    "import zipfile\n"
                    "z = zipfile.ZipFile('" + root + "/crc.zip', 'w', zipfile.ZIP_STORED)\n"
                    "z.writestr('first.txt', 'new first')\n"
                    "z.writestr('broken.bin', 'payload-' * 5000)\n"
                    "z.close()\n");
  ASSERT_EQ(RunCommand({"/usr/bin/python3", root + "/make-crc.py"}), 0);
  std::string bytes = nvtest::ReadFile(root + "/crc.zip");
  const size_t at = bytes.find("payload-payload-");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 20000] = 'X';  // the stored bytes no longer match the entry's CRC
  nvtest::WriteFile(root + "/crc.zip", bytes);
  const QString dest = Root() + "/crcdest";
  Write(dest + "/first.txt", "old first");
  Write(dest + "/broken.bin", "old broken");
  EXPECT_FALSE(C_KWZip::UnzipArchive(dest, Root() + "/crc.zip"));
  EXPECT_EQ(nvtest::ReadFile((dest + "/first.txt").toStdString()), "new first");
  const std::string kept = nvtest::ReadFile((dest + "/broken.bin").toStdString());
  EXPECT_TRUE(kept == "old broken") << "the failing entry left " << kept.size() << " bytes under its name";
  EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList{"broken.bin", "first.txt"}));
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
  ASSERT_EQ(RunCommand({"/usr/bin/python3", Root().toStdString() + "/make.py"}), 0);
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

// Killed at each of its file operations in turn, with and without unnamed
// files, an extraction over older files leaves each file old or new; a hidden
// name it left goes with the next extraction into that folder, which leaves
// every file new and nothing else.
TEST(Zip, AKilledExtractionLeavesNoHiddenNameOnceTheFolderIsWrittenAgain) {
  const QString tree = Root() + "/killsrc";
  const std::string big(70000, 'b');
  Write(tree + "/top.txt", big);
  Write(tree + "/sub/deep.txt", "new deep");
  const QString archive = Root() + "/killzip/pack.zip";
  QDir().mkpath(Root() + "/killzip");
  ASSERT_TRUE(C_KWZip::ZipFolder(tree, archive, ""));
  for (const bool unnamedFiles : {true, false}) {
    SCOPED_TRACE(unnamedFiles);
    int leftHidden = 0;
    int nth = 1;
    for (; nth < 80; ++nth) {
      SCOPED_TRACE(nth);
      const QString dest = Root() + "/killdest";
      QDir(dest).removeRecursively();
      Write(dest + "/top.txt", "old top");
      Write(dest + "/sub/deep.txt", "old deep");
      const int ended = nvtest::RunKilledAt(nth, [&] {
        static_cast<nvtest::FaultyFileSystem&>(plat::Files()).NoUnnamedFiles(!unnamedFiles);
        C_KWZip::UnzipArchive(dest, archive);
      });
      ASSERT_NE(ended, -1);
      const std::string top = nvtest::ReadFile((dest + "/top.txt").toStdString());
      const std::string deep = nvtest::ReadFile((dest + "/sub/deep.txt").toStdString());
      EXPECT_TRUE(top == "old top" || top == big);
      EXPECT_TRUE(deep == "old deep" || deep == "new deep");
      const auto hidden = [&] {
        QStringList found;
        for (const QString& folder : {dest, dest + "/sub"})
          found += QDir(folder).entryList({".kwunzip-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
        return found;
      };
      if (!hidden().isEmpty()) ++leftHidden;
      ASSERT_TRUE(C_KWZip::UnzipArchive(dest, archive));
      EXPECT_EQ(hidden().join(' ').toStdString(), "");
      EXPECT_EQ(QDir(dest)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                    .join(' ')
                    .toStdString(),
                "sub top.txt");
      EXPECT_EQ(nvtest::ReadFile((dest + "/top.txt").toStdString()), big);
      EXPECT_EQ(nvtest::ReadFile((dest + "/sub/deep.txt").toStdString()), "new deep");
      if (ended == 0) break;
    }
    EXPECT_GT(nth, 4);
    EXPECT_GT(leftHidden, 0);
  }
  QDir(Root() + "/killdest").removeRecursively();
}

// The destination and the archive are the caller's paths: another user's link
// on them (nobody's, in its folder or in a sticky folder) to root's private
// folder is refused, and nothing is made, written or read there; nobody's link
// to its own folder and root's own link are followed.
TEST(ZipLinks, ExtractionFollowsAnotherUsersLinkOnlyToWhatThatUserOwns) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks links;
  ASSERT_TRUE(links.ok);
  const QString tree = Root() + "/linksrc";
  Write(tree + "/top.txt", "top");
  Write(tree + "/sub/deep.txt", "deep");
  const QString archive = Root() + "/linkzip/pack.zip";
  QDir().mkpath(Root() + "/linkzip");
  ASSERT_TRUE(C_KWZip::ZipFolder(tree, archive, ""));
  const QString rootOnly = QString::fromStdString(links.rootOnly);
  const QString own = QString::fromStdString(links.own);
  ASSERT_TRUE(QFile::copy(archive, rootOnly + "/root.zip"));
  ASSERT_TRUE(QFile::copy(archive, own + "/root.zip"));
  const std::vector<nvtest::TheirLinks::Case> cases = links.Cases();
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const QString link = QString::fromStdString(c.link);
    const QString reached = c.link == links.theirOwn ? own : rootOnly;
    const QString n = QString::number(round++);
    // A new folder below the link, and the link's folder itself.
    for (const QString& dest : {link + "/out" + n, link}) {
      EXPECT_EQ(C_KWZip::UnzipArchive(dest, archive), c.followed) << dest.toStdString();
      const QString landed = reached + dest.mid(link.size());
      EXPECT_EQ(nvtest::ReadFile((landed + "/sub/deep.txt").toStdString()), c.followed ? "deep" : "");
    }
    // The archive read through the link.
    const QString out = Root() + "/linkout" + n;
    EXPECT_EQ(C_KWZip::UnzipArchive(out, link + "/root.zip"), c.followed);
    EXPECT_EQ(QFileInfo::exists(out), c.followed);
    if (!c.followed) {
      EXPECT_EQ(nvtest::TheirLinks::Below(links.rootOnly, ""), std::vector<std::string>{"root.zip"});
    }
    QFile::remove(reached + "/top.txt");
    QDir(reached + "/sub").removeRecursively();
    QDir(reached + "/out" + n).removeRecursively();
  }
}

}  // namespace
