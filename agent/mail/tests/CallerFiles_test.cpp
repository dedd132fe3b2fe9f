// An operation works on the descriptor paths a caller's files were checked
// through, while everything it logs names the caller's own paths: a person
// reading the log or a failed verb's line can tell which file it was.
#include "agent/mail/CallerFiles.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "agent/foundation/KWLog.h"
#include "platform/UnnamedFile.h"

namespace {

TEST(CallerFiles, LogLinesNameTheCallersPathNotTheDescriptors) {
  const QByteArray dir = QByteArray::fromStdString(nvtest::MakeTempDir("caller"));
  nvtest::WriteFile(dir.toStdString() + "/in.eml", "x");
  nvtest::WriteFile(dir.toStdString() + "/a-file", "x");
  QStringList lines;
  const KWLogSink previous = KWGetLogSink();
  KWSetLogSink([&](int, uint32_t, uint32_t, const QString& text) { lines << text; });
  const struct {
    QByteArray path;
    bool output;
  } kCases[] = {
      {dir + "/out.lst", true},          // a folder found
      {dir + "/a-file/out.lst", true},   // a folder that cannot be
      {dir + "/in.eml", false},          // a file read
      {dir + "/missing.eml", false},     // a file that is not there
  };
  for (const auto& c : kCases) {
    lines.clear();
    {
      std::optional<mailverbs::CallerOutput> out;
      std::optional<mailverbs::CallerInput> in;
      if (c.output) out.emplace(c.path, true);
      else in.emplace(c.path);
      const QByteArray work = c.output ? out->WorkPath() : in->WorkPath();
      ASSERT_TRUE(work.startsWith("/proc/self/fd/")) << work.constData();
      KWLogError(QStringLiteral("cannot open ") + QFile::decodeName(work) + QStringLiteral(" (12)"));
    }
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("   -Error-cannot open ") + QFile::decodeName(c.path) + QStringLiteral(" (12)"));
  }
  // Once the files are given back, lines are left as they are.
  lines.clear();
  KWLogError(QStringLiteral("/proc/self/fd/-1/x"));
  EXPECT_EQ(lines, QStringList{QStringLiteral("   -Error-/proc/self/fd/-1/x")});
  KWSetLogSink(previous);
}

// The folder an earlier build's verb wrote in beside its output, left by a
// killed verb, goes with the next verb writing there: only once its maker is
// gone, and only when it is ours and closed to others.
TEST(CallerFiles, AnEarlierBuildsStagingFolderGoesOnceItsMakerIsGone) {
  namespace fs = std::filesystem;
  const std::string dir = nvtest::MakeTempDir("staging");
  // A process that is gone, to name the dead maker.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = ".kwverb-" + std::to_string(child) + "-1-1";
  const std::string live = plat::UnnamedFile::MakerName(".kwverb-");
  const std::string open = ".kwverb-" + std::to_string(child) + "-1-2";
  for (const auto& [name, mode] : {std::pair{dead, 0700}, std::pair{live, 0700}, std::pair{open, 0755}}) {
    ASSERT_TRUE(fs::create_directory(dir + "/" + name));
    ASSERT_EQ(::chmod((dir + "/" + name).c_str(), mode), 0);
    ASSERT_TRUE(nvtest::WriteFile(dir + "/" + name + "/out.lst", "part"));
  }
  {
    const mailverbs::CallerOutput out(QByteArray::fromStdString(dir + "/out.lst"), true);
    ASSERT_FALSE(out.Refused());
  }
  EXPECT_FALSE(fs::exists(dir + "/" + dead));
  EXPECT_TRUE(fs::exists(dir + "/" + live + "/out.lst"));
  EXPECT_TRUE(fs::exists(dir + "/" + open + "/out.lst"));
}

}  // namespace
