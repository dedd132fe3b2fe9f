// What stands under a list's journal name decides what its writers may do:
// the list's own journal is used; an empty one a writer of ours left wrong
// is made anew by root or by its owner; anything else there (a FIFO, another
// user's file, a second name of another file) refuses what needs the
// journal before any byte, naming it, and leaves the list whole as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "agent/foundation/KWLog.h"
#include "agent/records/StringFile.h"
#include "agent/records/tests/ErrorLines.h"
#include "agent/records/tests/ListFileBytes.h"
#include "test/support/TestSupport.h"
#include "test/support/TheirLinks.h"

using listbytes::Le32;
using listbytes::Read;
using listbytes::ReadAll;
using listbytes::Reading;
using listbytes::Rec;

namespace {

// A user who is neither root nor nobody, who needs no entry of its own.
constexpr uid_t kThirdUid = 4242;

bool Owned(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  return ::lchown(path.c_str(), uid, gid) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// Nobody's whole list "n1", "n2", "n3", as its own writer leaves it.
bool NobodysList(const std::string& list) {
  for (const char* end : {"", ".idx", ".idx.jnl", ".lck"}) ::unlink((list + end).c_str());
  return nvtest::WriteFile(list, "n1n2n3") &&
         nvtest::WriteFile(list + ".idx", Rec(0, 2) + Rec(2, 2) + Rec(4, 2) + Le32(3)) &&
         Owned(list, nvtest::kNobodyUid, nvtest::kNobodyGid, 0644) &&
         Owned(list + ".idx", nvtest::kNobodyUid, nvtest::kNobodyGid, 0600);
}

// A file as it must stay: its kind, owner, mode, names and bytes.
std::string Kept(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
         std::to_string(st.st_nlink) + " " + (S_ISREG(st.st_mode) ? nvtest::ReadFile(path) : std::string());
}

using Lines = listbytes::ErrorLines;

// What is planted under the journal's name: `plant` puts it at `at`.
struct Planted {
  const char* kind;
  std::function<bool(const std::string& at)> plant;
  const char* why;  // as the line says it
};

std::vector<Planted> Plantings(const std::string& dir) {
  return {
      {"a FIFO", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; }, "is not a regular file"},
      {"another user's empty file",
       [](const std::string& at) {
         return nvtest::WriteFile(at, "") && Owned(at, kThirdUid, kThirdUid, 0600);
       },
       "belongs to another user than the list's owner"},
      {"another user's file with content",
       [](const std::string& at) {
         return nvtest::WriteFile(at, "SFH1, another user's") && Owned(at, kThirdUid, kThirdUid, 0644);
       },
       "belongs to another user than the list's owner"},
      {"root's empty mode-0 file, met by nobody's writer",
       [](const std::string& at) { return nvtest::WriteFile(at, "") && Owned(at, 0, 0, 0); },
       "belongs to another user than the list's owner"},
      {"a second name of nobody's other file",
       [dir](const std::string& at) {
         const std::string other = dir + "/other";
         ::unlink(other.c_str());
         return nvtest::WriteFile(other, "") && Owned(other, nvtest::kNobodyUid, nvtest::kNobodyGid, 0600) &&
                ::link(other.c_str(), at.c_str()) == 0;
       },
       "has more than one name"},
  };
}

// What a writer asks of the list that needs its journal, and whether the
// list is open for it.
struct Ask {
  const char* what;
  std::function<bool(StringFile&)> work;  // true when the list stood open
  bool anew;
  QStringList kept = {"n1", "n2", "n3"};  // the list refused, as it stands
};

std::vector<Ask> Asks() {
  return {
      {"an add at its end", [](StringFile& l) { l.Add("x"); return l.IsOpen() && l.Count() == 3; }, false},
      {"a removal from its middle (a change of several records)",
       [](StringFile& l) { l.Remove(0); return l.IsOpen() && l.Count() == 3; }, false},
      {"writing it anew", [](StringFile& l) { l.Add("x"); return !l.IsOpen(); }, true},
      // Emptied, the list would take the mark the name refuses: it stays
      // as it was, and the list takes nothing more.
      {"a clear, then an add",
       [](StringFile& l) {
         l.Clear();
         l.Add("x");
         return !l.IsOpen();
       },
       false},
      // The two records beyond the count are cut only once the journal
      // could be had: the list keeps its count.
      {"an add after two entries removed from its end",
       [](StringFile& l) {
         l.Remove(l.Count() - 1);
         l.Remove(l.Count() - 1);
         l.Add("x");
         return l.IsOpen() && l.Count() == 1;
       },
       false,
       {"n1"}},
  };
}

// The ask on `path` by this process: the list stands whole as it was, the
// writer's Finish says the ask failed, and the line names the journal, why
// and what clears it.
bool AskRefused(const QString& path, const Ask& ask, const Planted& p) {
  Lines log;
  bool asked = false, finished = true;
  {
    StringFile list(path, ask.anew, false, true);
    asked = ask.work(list);
    finished = list.Finish();
  }
  const Reading read = Read(path);
  const bool said = log.Has("StringFile journal " + path + ".idx.jnl " + p.why) && log.Has("removing it clears it");
  return asked && !finished && said && read.whole && read.entries == ask.kept;
}

}  // namespace

// A FIFO, another user's file (empty, or with content), root's empty file
// met by nobody's writer, or a second name of another file under the
// journal's name beside nobody's list: an add at the list's end, a change of
// several records, a list written anew and one emptied are refused before
// any byte, by nobody's own writer and by root writing nobody's list; each
// writer's Finish answers false, the log names the journal, why and that
// removing it clears it, both users read the list whole as it was, and what
// was planted stays as it was.
TEST(StringFileJournalName, ANameThatIsNoneOfTheListsRefusesWhatNeedsTheJournal) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = nvtest::NobodysTempFolder("journal-name");
  ASSERT_FALSE(folder.empty());
  const std::string dir = folder.substr(0, folder.rfind('/'));
  const std::string list = folder + "/list";
  const std::string journal = list + ".idx.jnl";
  const QString path = QString::fromStdString(list);
  for (const Planted& p : Plantings(dir)) {
    for (const Ask& ask : Asks()) {
      for (const bool root : {false, true}) {
        // Root clears its own empty file beside nobody's list (below).
        if (root && std::string(p.kind).find("root's") != std::string::npos) continue;
        SCOPED_TRACE(std::string(p.kind) + ", " + ask.what + (root ? ", by root" : ", by nobody"));
        ASSERT_TRUE(NobodysList(list));
        ASSERT_TRUE(p.plant(journal));
        const std::string before = Kept(journal);
        if (root)
          EXPECT_TRUE(AskRefused(path, ask, p));
        else
          EXPECT_TRUE(nvtest::AsNobody([&] { return AskRefused(path, ask, p); }));
        EXPECT_EQ(Kept(journal), before);
        EXPECT_TRUE(nvtest::AsNobody([&] {
          const Reading read = Read(path);
          return read.whole && read.entries == ask.kept;
        }));
        // Removing it clears it.
        ASSERT_EQ(::unlink(journal.c_str()), 0);
        {
          StringFile again(path, ask.anew, false, true);
          ask.work(again);
          EXPECT_TRUE(again.Finish());
        }
        EXPECT_TRUE(Read(path).whole);
      }
    }
  }
  ::unlink((dir + "/other").c_str());
}

// An empty journal a writer of ours could have left wrong is made anew by
// the writer that may: root's empty mode-0 file beside nobody's list by
// root's writer, nobody's own empty mode-0 journal by nobody's. Nobody's
// reader reads past its own before that; afterwards the list works and
// reads whole for both, and every file beside it is nobody's.
TEST(StringFileJournalName, AnEmptyJournalOurWriterLeftIsMadeAnew) {
  NVTEST_NEEDS_ROOT();
  const std::string folder = nvtest::NobodysTempFolder("journal-left");
  ASSERT_FALSE(folder.empty());
  const std::string list = folder + "/list";
  const std::string journal = list + ".idx.jnl";
  const QString path = QString::fromStdString(list);
  const QStringList whole = {"n1", "n2", "n3", "x"};
  const struct {
    const char* name;
    uid_t leftBy;
    bool byRoot;  // the writer; else nobody
    bool anew;
  } kCases[] = {
      {"root's, reopened by root and added to", 0, true, false},
      {"root's, written anew by root", 0, true, true},
      {"nobody's own, reopened by nobody and added to", nvtest::kNobodyUid, false, false},
      {"nobody's own, written anew by nobody", nvtest::kNobodyUid, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(NobodysList(list));
    ASSERT_TRUE(nvtest::WriteFile(journal, ""));
    ASSERT_TRUE(Owned(journal, c.leftBy, c.leftBy, 0));
    // An empty journal says nothing to any reader.
    EXPECT_TRUE(nvtest::AsNobody([&] {
      const Reading read = Read(path);
      return read.whole && read.entries == QStringList({"n1", "n2", "n3"});
    }));
    auto write = [&] {
      StringFile l(path, c.anew, false, true);
      if (!l.IsOpen()) return false;
      if (c.anew)
        for (const QString& e : whole) l.Add(e);
      else
        l.Add("x");
      return l.Finish();
    };
    if (c.byRoot)
      EXPECT_TRUE(write());
    else
      EXPECT_TRUE(nvtest::AsNobody(write));
    const Reading read = Read(path);
    EXPECT_TRUE(read.whole) << read.why.toStdString();
    EXPECT_EQ(read.entries, whole);
    for (const std::string& name : nvtest::Entries(folder)) {
      struct stat st {};
      ASSERT_EQ(::lstat((folder + "/" + name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, nvtest::kNobodyUid) << name;
    }
    // The list goes on as any: nobody adds to it.
    EXPECT_TRUE(nvtest::AsNobody([&] {
      {
        StringFile l(path, false, false, true);
        l.Add("o");
        if (!l.Finish()) return false;
      }
      const Reading r = Read(path);
      return r.whole && r.entries == whole + QStringList{"o"};
    }));
  }
}

// A new list whose journal's name holds none of the list's (a FIFO) is
// refused, written anew or opened to be added to, and its open leaves none
// of the empty files it made: no data file, no index. An empty data file
// that stood before (a caller's name for the list) is not its own, and stays.
TEST(StringFileJournalName, ANewListRefusedAtItsJournalLeavesNothingItMade) {
  const std::string dir = nvtest::MakeTempDir("journal-new");
  const struct {
    const char* name;
    bool anew;        // written anew; else opened to be added to
    bool dataStands;  // an empty data file stood before
  } kCases[] = {
      {"written anew", true, false},
      {"opened to be added to", false, false},
      {"written anew, its empty data file standing", true, true},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string list = dir + "/new" + std::to_string(n++);
    const std::string journal = list + ".idx.jnl";
    ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
    struct stat stood {};
    if (c.dataStands) {
      ASSERT_TRUE(nvtest::WriteFile(list, ""));
      ASSERT_EQ(::lstat(list.c_str(), &stood), 0);
    }
    {
      StringFile refused(QString::fromStdString(list), c.anew, false, true);
      EXPECT_FALSE(refused.IsOpen());
      refused.Add("x");
      EXPECT_FALSE(refused.Finish());
    }
    const std::vector<std::string> left =
        c.dataStands ? std::vector<std::string>{list.substr(dir.size() + 1), journal.substr(dir.size() + 1)}
                     : std::vector<std::string>{journal.substr(dir.size() + 1)};
    std::vector<std::string> here;
    for (const std::string& name : nvtest::Entries(dir))
      if (name.rfind(list.substr(dir.size() + 1), 0) == 0) here.push_back(name);
    EXPECT_EQ(here, left);
    if (c.dataStands) {
      struct stat after {};
      ASSERT_EQ(::lstat(list.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, stood.st_ino);
    }
  }
}
