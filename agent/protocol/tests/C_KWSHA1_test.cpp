// File digests against the sha1sum command, and the stream form's edge cases.
#include "agent/protocol/C_KWSHA1.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <string>

#include "test/support/TestSupport.h"

namespace {

// Returns the first 40 characters the command prints, which are the hex digest, in upper case to
// match GetResult. The path is put in single quotes for the shell, so it must not contain one.
std::string Sha1sum(const std::string& path) {
  std::string out;
  FILE* pipe = popen(("sha1sum '" + path + "'").c_str(), "r");
  char buffer[128];
  if (fgets(buffer, sizeof buffer, pipe)) out = std::string(buffer, 40);
  pclose(pipe);
  // toupper needs a value in the unsigned char range, hence the inner cast.
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

TEST(Sha1, FilesMatchSha1sum) {
  const std::string folder = nvtest::PlatRoot();
  // Covers an empty file, exactly 10240 bytes, one byte more, and 30737 bytes, which is three
  // times 10240 and a remainder.
  for (size_t size : {size_t{0}, size_t{10240}, size_t{10241}, size_t{3 * 10240 + 17}}) {
    SCOPED_TRACE(size);
    const std::string path = folder + "/f" + std::to_string(size);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + 7);
    nvtest::WriteFile(path, data);
    C_KWSHA1 sha;
    ASSERT_TRUE(sha.ComputeInputFile(QString::fromStdString(path)));
    EXPECT_EQ(sha.GetResult().toStdString(), Sha1sum(path));
  }
  C_KWSHA1 sha;
  EXPECT_EQ(sha.GetResult(), "");
  EXPECT_FALSE(sha.ComputeInputFile("/no/such/file"));
  EXPECT_FALSE(sha.Update(nullptr, 3));
}

TEST(Sha1, StreamInPiecesEqualsWhole) {
  C_KWSHA1 sha;
  const std::string text = "The quick brown fox jumps over the lazy dog";
  // Both pieces, 10 and 33 bytes, are shorter than SHA-1's 64-byte block, so the first must be
  // kept until more data arrives.
  sha.Update(reinterpret_cast<const uint8_t*>(text.data()), 10);
  sha.Update(reinterpret_cast<const uint8_t*>(text.data()) + 10, text.size() - 10);
  sha.Final();
  EXPECT_EQ(sha.GetResult(), "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12");
  uint8_t digest[20];
  sha.CopyDigest(digest);
  // The raw bytes must agree with the first and last hex pairs of the text above.
  EXPECT_EQ(digest[0], 0x2F);
  EXPECT_EQ(digest[19], 0x12);
}

TEST(Sha1, SparseFileOfFiveGiB) {
  const std::string path = nvtest::PlatRoot() + "/sparse";
  FILE* f = fopen(path.c_str(), "wb");
  fclose(f);
  // Extends the empty file to 5368709120 bytes without writing data. That is past 2^32, so a
  // 32-bit byte count would wrap and give another digest.
  ASSERT_EQ(truncate(path.c_str(), 5LL << 30), 0);
  // sha1sum hashes beside us, so the case takes the time of one pass.
  FILE* pipe = popen(("sha1sum '" + path + "'").c_str(), "r");
  C_KWSHA1 sha;
  ASSERT_TRUE(sha.ComputeInputFile(QString::fromStdString(path)));
  char buffer[128] = {};
  // Waits here until the command has finished its own pass and printed.
  ASSERT_NE(fgets(buffer, sizeof buffer, pipe), nullptr);
  pclose(pipe);
  std::string theirs(buffer, 40);
  for (char& c : theirs) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(sha.GetResult().toStdString(), theirs);
}

}  // namespace
