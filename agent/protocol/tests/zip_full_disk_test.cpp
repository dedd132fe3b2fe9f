// An archive packed on a full disk or under a limit on file sizes fails with
// the system's reason and leaves no half archive behind, even when only its
// close finds that the disk did not take its last bytes; one extracted there
// fails with the reason and leaves no part of an entry under its name.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "agent/foundation/tests/FullDiskRows.h"
#include "agent/protocol/C_KWZip.h"
#include "agent/protocol/tests/WideArchive.h"

namespace {

// Bytes that do not compress.
std::string Noise(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The size of the archive `pack` makes of the files, with room.
rlim_t PackedSize(const kwtest::Files& files, const std::function<std::string(const std::string&)>& pack,
                  const std::string& archive) {
  const std::string folder = nvtest::MakeTempDir("packed");
  kwtest::detail::Put(folder, files);
  EXPECT_EQ(pack(folder), "");
  const rlim_t size = std::filesystem::file_size(folder + "/" + archive);
  std::filesystem::remove_all(folder);
  return size;
}

// The limit lets every entry out and stops the records that end the archive,
// which only its close writes.
TEST(ZipFullDisk, APackThatCannotBeWrittenFailsAndLeavesNoArchive) {
  const kwtest::Files logs = {{"logs/a.log", Noise(3000)}};
  auto packFiles = [](const std::string& folder) {
    const QString root = QString::fromStdString(folder);
    return C_KWZip::ZipFiles({root + "/logs/a.log"}, root + "/SendLog.zip") ? std::string()
                                                                          : std::string(std::strerror(errno));
  };
  auto packFolder = [](const std::string& folder) {
    const QString root = QString::fromStdString(folder);
    return C_KWZip::ZipFolder(root + "/logs", root + "/logs.zip", QString()) ? std::string()
                                                                             : std::string(std::strerror(errno));
  };
  kwtest::RunWriterRows({
      {.name = "an archive of files",
       .before = logs,
       .call = packFiles,
       // The library writes through its own stream, past the seam.
       .fault = nullptr,
       .limit = PackedSize(logs, packFiles, "SendLog.zip") - 30},
      {.name = "an archive of a folder",
       .before = logs,
       .call = packFolder,
       .fault = nullptr,
       .limit = PackedSize(logs, packFolder, "logs.zip") - 30},
  });
}

// The archive's entry is larger than the limit; the archive itself is only read.
TEST(ZipFullDisk, AnExtractionThatCannotBeWrittenFailsAndLeavesNoEntry) {
  const kwtest::Files logs = {{"a.log", Noise(6000)}};
  const std::string packed = nvtest::MakeTempDir("unpacked");
  kwtest::detail::Put(packed, logs);
  const QString root = QString::fromStdString(packed);
  ASSERT_TRUE(C_KWZip::ZipFiles({root + "/a.log"}, root + "/a.zip"));
  const std::string archive = nvtest::ReadFile(packed + "/a.zip");
  std::filesystem::remove_all(packed);
  // Entries whose sizes are given in their 64-bit form only are copied out
  // apart from the library, stored or deflated.
  const std::vector<std::pair<std::string, std::string>> wide = {{"a.log", Noise(6000)}};
  auto extract = [](const std::string& folder) {
    const QString at = QString::fromStdString(folder);
    return C_KWZip::UnzipArchive(at + "/out", at + "/a.zip") ? std::string() : std::string(std::strerror(errno));
  };
  kwtest::RunWriterRows({
      {.name = "an extracted archive", .before = {{"a.zip", archive}, {"out", "/"}}, .call = extract},
      {.name = "an extracted archive of a wide stored entry",
       .before = {{"a.zip", ziptest::WideArchive(wide, false)}, {"out", "/"}},
       .call = extract},
      {.name = "an extracted archive of a wide deflated entry",
       .before = {{"a.zip", ziptest::WideArchive(wide, true)}, {"out", "/"}},
       .call = extract},
  });
}

}  // namespace
