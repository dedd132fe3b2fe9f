// Folder copies and moves between two file systems, where the kernel does not
// copy the bytes and the copy reads and writes them itself: a refused write,
// a full target, a limit on file sizes and a failed flush each fail the call,
// leave nothing of the file in the target and keep a moved file's source.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "agent/foundation/KWFolderCopy.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/FullDisk.h"
#include "test/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const std::string kBig(300006, 'b');

struct Case {
  const char* name;
  size_t targetBytes;  // the target tmpfs's size
  std::function<void(nvtest::FaultyFileSystem&)> fault;
  rlim_t limit = 0;  // a limit on file sizes, none when 0
  nvtest::SizeSignal signal = nvtest::SizeSignal::kDefault;
};

// In a child: the source and the target are two tmpfs mounts; the target
// already holds a file of its own. 0 when the call failed and both trees are
// as they were, else a code said on stderr.
int CopyBetweenDisks(const std::string& root, const Case& c, bool move) {
  const std::string source = root + "/source";
  const std::string target = root + "/target";
  if (::mount("tmpfs", source.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") != 0) return 10;
  std::ofstream(source + "/big.bin", std::ios::binary) << kBig;
  // Copied after big.bin, whatever became of it.
  std::ofstream(source + "/z.txt") << "small";
  fs::create_directories(target + "/to");
  std::ofstream(target + "/to/kept.txt") << "kept";
  if (c.targetBytes && !nvtest::FillUp(target + "/to")) return 11;
  const auto sourceBefore = nvtest::Snapshot(source);
  const auto targetBefore = nvtest::Snapshot(target);
  bool copied;
  {
    nvtest::FaultyFileSystem files;
    if (c.fault) c.fault(files);
    if (c.limit && !nvtest::LimitFileSizes(c.limit, c.signal)) return 12;
    copied = CopyFolderTree(QString::fromStdString(source + "/"), QString::fromStdString(target + "/to/"), move, false);
  }
  if (copied) {
    std::cerr << c.name << ": the call answered that it copied\n";
    return 1;
  }
  // The small file may have been copied (and, on a move, left its source);
  // the big one is nowhere but in the source.
  auto sourceAfter = nvtest::Snapshot(source);
  auto targetAfter = nvtest::Snapshot(target);
  std::string wrong;
  if (sourceAfter["big.bin"] != kBig) wrong += "the source's big.bin is not whole\n";
  if (targetAfter.count("to/big.bin")) wrong += "big.bin was left in the target\n";
  for (const auto& [name, bytes] : targetAfter)
    if (!targetBefore.count(name) && name != "to/z.txt") wrong += "left in the target: " + name + "\n";
  if (targetAfter["to/kept.txt"] != "kept") wrong += "the target's own file changed\n";
  for (const auto& [name, bytes] : sourceBefore)
    if (!sourceAfter.count(name) && !(move && targetAfter.count("to/" + name) && targetAfter["to/" + name] == bytes))
      wrong += "lost from both places: " + name + "\n";
  if (!wrong.empty()) {
    std::cerr << c.name << (move ? " (move)" : " (copy)") << ":\n" << wrong;
    return 2;
  }
  return 0;
}

TEST(CopyFolderTreeTwoDisks, AFailedCopyLeavesNothingAndAMoveKeepsItsSource) {
  if (!nvtest::CanMountTmpfs()) GTEST_SKIP() << "needs root to mount";
  const Case cases[] = {
      // Part of the bytes stored, then the next write refused.
      {"a refused write", 0,
       [](nvtest::FaultyFileSystem& f) {
         f.ShortWrite(1, 4096);
         f.FailWrite(2);
       }},
      {"a full target", 1 << 20, nullptr},
      {"a limit on file sizes", 0, nullptr, 4096},
      {"a limit on file sizes, its signal ignored", 0, nullptr, 4096, nvtest::SizeSignal::kIgnored},
      // Only a move flushes (before its sources go); for a copy no write fails.
      {"a failed flush", 0, [](nvtest::FaultyFileSystem& f) { f.FailFsync(); }},
  };
  for (const Case& c : cases) {
    for (bool move : {false, true}) {
      if (!move && std::string(c.name) == "a failed flush") continue;
      SCOPED_TRACE(std::string(c.name) + (move ? " (move)" : " (copy)"));
      const std::string root = nvtest::MakeTempDir("twodisks");
      fs::create_directories(root + "/source");
      fs::create_directories(root + "/target");
      const size_t bytes = c.targetBytes ? c.targetBytes : 4 << 20;
      EXPECT_EQ(nvtest::InSmallTmpfs(root + "/target", bytes, [&] { return CopyBetweenDisks(root, c, move); }), 0);
      fs::remove_all(root);
    }
  }
}

}  // namespace
