// The texts a list's readers give, with its lock (root reading root's list)
// and without it (nobody reading that list in a folder nobody may not
// write, its bytes going through the reader's spool): entries of letters of
// two, three and four UTF-8 bytes, each after a longer entry, read as they
// were written; and each entry's bytes decoded on their own, as
// QString::fromUtf8 decodes them, a letter cut at an entry's end never
// taken up by the next entry's first bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/records/StringFile.h"
#include "agent/records/tests/ListFileBytes.h"
#include "agent/records/tests/NobodyReads.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::Reading;

namespace {

// The texts, each unit that is no printable ASCII as \uXXXX.
std::string Show(const QStringList& entries) {
  std::string out = "[";
  for (const QString& e : entries) {
    if (out.size() > 1) out += " | ";
    for (const QChar c : e) {
      if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
        out += static_cast<char>(c.unicode());
      } else {
        char unit[8];
        std::snprintf(unit, sizeof unit, "\\u%04x", c.unicode());
        out += unit;
      }
    }
  }
  return out + "]";
}

// A folder of root's that nobody may read but not write: nobody reads the
// lists there without their lock.
std::string RootsFolder(const std::string& hint) {
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string folder = nvtest::MakeTempDir(hint);
  return ::chmod(folder.c_str(), 0755) == 0 ? folder : std::string();
}

bool Readable(const std::string& list) {
  return ::chmod(list.c_str(), 0644) == 0 && ::chmod((list + ".idx").c_str(), 0644) == 0;
}

// Checks that root (with the list's lock) and nobody (without it) both
// read `path` whole, as `entries`.
void BothRead(const QString& path, const QStringList& entries) {
  const Reading locked = listbytes::Read(path);
  EXPECT_TRUE(locked.whole) << locked.why.toStdString();
  EXPECT_EQ(Show(locked.entries), Show(entries)) << "with the lock";
  const Reading unlocked = listbytes::ReadAsNobody(path);
  EXPECT_TRUE(unlocked.whole) << unlocked.why.toStdString();
  EXPECT_EQ(Show(unlocked.entries), Show(entries)) << "without the lock";
}

}  // namespace

// Root's list of letters of two, three and four UTF-8 bytes (a pair of
// UTF-16 units each for the last), each after a longer entry and between
// ASCII ones: each entry reads as it was written, no unit of the entry
// before it left over.
TEST(StringFileReaderTexts, LettersOfSeveralBytesReadAsTheyWereWritten) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = RootsFolder("letters");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  const QStringList entries = {
      QStringLiteral("the longest entry of the list"),
      QString::fromUtf8("été"),
      QStringLiteral("plain ASCII between them"),
      QString::fromUtf8("日本語のテキスト"),
      QString::fromUtf8("ñ"),
      QStringLiteral("a longer entry once more"),
      QString::fromUtf8("𝄞 𝄢 😀"),
      QString::fromUtf8("Ωmega"),
      QStringLiteral("x"),
  };
  ASSERT_TRUE(listbytes::WriteList(path, entries));
  ASSERT_TRUE(Readable(list));
  BothRead(path, entries);
  listbytes::RemoveList(path);
}

// Entries written by hand, each ending in a letter cut short whose missing
// bytes open the entry after it (of two, three and four bytes; cut after
// one byte and after several): each reads as QString::fromUtf8 reads its
// bytes alone, the cut letter replaced at the end of the one and its
// leftover bytes at the start of the other.
TEST(StringFileReaderTexts, EachEntryIsDecodedOnItsOwn) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = RootsFolder("cut-letters");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  const QString path = QString::fromStdString(list);
  const std::vector<std::string> bytes = {
      "ab\xC3", "\xA9" "cd",                 // é
      "x\xE6\x97", "\xA5y",                  // 日 cut after two bytes
      "\xF0", "\x9D\x84\x9E" "z",            // 𝄞 cut after one byte
      "q\xF0\x9F\x98", "\x80",               // 😀 cut after three bytes
      "whole \xC3\xA9",                      // a whole letter at the end
  };
  std::string data, index;
  QStringList entries;
  for (const std::string& b : bytes) {
    index += listbytes::Rec(static_cast<int32_t>(data.size()), static_cast<uint16_t>(b.size()));
    data += b;
    entries << QString::fromUtf8(QByteArray::fromStdString(b));
  }
  index += listbytes::Le32(static_cast<uint32_t>(bytes.size()));
  ASSERT_TRUE(nvtest::WriteFile(list, data));
  ASSERT_TRUE(nvtest::WriteFile(list + ".idx", index));
  ASSERT_TRUE(Readable(list));
  BothRead(path, entries);
  listbytes::RemoveList(path);
}
