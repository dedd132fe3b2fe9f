// The one-shot verbs of the agent's command line over copies of the sample
// stores: each verb's exit code, its argument checks, and COM released exactly
// once on every path (a second release aborts, a missing one leaves a count).
#include "agent/mail/RunCommandLineVerb.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <ctime>
#include <string>
#include <vector>

#include "MailTestSupport.h"
#include "TestSupport.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxFaults.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TheirLinks.h"

namespace {

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class RunCommandLineVerbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("TZ", "UTC");
    tzset();
  }
  void SetUp() override {
    mailtest::BootCentre(true);
    mailtest::SetCancel("0");
    store_ = mailtest::InstallSampleStore();
    oe_ = mailtest::InstallSampleOEStore();
    out_ = QString::fromStdString(nvtest::MakeTempDir("out")) + "/";
  }
  void TearDown() override { ax::ClearFaults(); }
  // Runs a verb as the entry does: COM initialised, then the verb.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "KWMailAgent64");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_GE(ax::CoInitialize(), 0);
    const int code = RunCommandLineVerb(static_cast<int>(args.size()), argv.data());
    EXPECT_EQ(ax::ComInitCount(), 0) << args[1];
    return code;
  }
  std::string Out(const char* name) { return (out_ + name).toStdString(); }
  QString store_, oe_, out_;
};

TEST_F(RunCommandLineVerbTest, VerbsAndTheirCounts) {
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"ofe", "Personal Folders\\Inbox\\Projects"}, 1},  // case does not count
      {{"OFE", "Personal Folders\\Nope"}, -1},
      {{"OFE", "Personal Folders\\Inbox", "extra"}, -1},  // wrong count: nothing runs
      {{"NOSUCHVERB", "x"}, -1},
      {{"OCCC"}, 1},
      {{"OCCC", "x"}, -1},
      {{"OFL", Out("ofl")}, 1},
      {{"OPFN", Out("opfn")}, 1},
      {{"OLC", Out("olc")}, 1},
      {{"LF", Out("lf")}, 1},
      {{"LF"}, -1},
      {{"b", Out("b")}, 1},
      {{"L", "3000000000", Out("l")}, 1},
      {{"L", "77", Out("l77")}, -1},
      // Ids are the digits the text starts with.
      {{"S", "1abc", " +1", Out("s.eml")}, 1},
      {{"R", "2", Out("s.eml")}, 1},
      // Arguments that are missing refuse the verb.
      {{"B"}, -1},
      {{"S", "1", "1"}, -1},
      {{"R", "2"}, -1},
      {{"L", "1"}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
  }
  EXPECT_EQ(mailtest::ReadList(out_ + "lf").first(), "0|Local Folders|-2");
  EXPECT_EQ(mailtest::ReadList(out_ + "b"), QStringList({"Local Folders"}));
  EXPECT_EQ(mailtest::ReadList(out_ + "l").size(), 1);
  EXPECT_EQ(Bytes(out_ + "s.eml"), Bytes(oe_ + "/1-inbox/0001.eml"));
  EXPECT_TRUE(QFile::exists(oe_ + "/2-sent/0002.eml"));  // restored by R
  EXPECT_TRUE(mailtest::Logged("KWMailAgent.exe > missing argument for S"));
  EXPECT_TRUE(mailtest::Logged("KWMailAgent.exe > return 1"));
}

TEST_F(RunCommandLineVerbTest, BAnswersWithItsResult) {
  ax::AddFault({"StoreNamespace", "new", ""});
  EXPECT_EQ(Run({"B", Out("root")}), -1);
}

TEST_F(RunCommandLineVerbTest, MessageVerbsStartOneLevelAboveTheInbox) {
  EXPECT_EQ(Run({"OLM", "Personal Folders\\Inbox", Out("olm")}), 1);
  const QStringList list = mailtest::ReadList(out_ + "olm");
  ASSERT_EQ(list.size(), 3);
  EXPECT_TRUE(list[0].startsWith("1|2011-03-04 05:06:07|Quarterly figures|Alice Martin|0|"));
  EXPECT_EQ(Run({"OSM", "Personal Folders\\Inbox", "2", Out("osm.eml")}), 1);
  EXPECT_EQ(Bytes(out_ + "osm.eml"), Bytes(store_ + "/1-personal/Inbox/0002.eml"));
  // The inbox's parent is its store's root folder: the other stores, which the
  // resident commands reach from two levels up, are out of reach.
  EXPECT_EQ(Run({"OLM", "Archives\\2010", Out("archives")}), -1);
  EXPECT_EQ(Run({"OSM", "Archives\\2010", "1", Out("archives.eml")}), -1);
  EXPECT_EQ(Run({"ORM", Out("osm.eml"), "Personal Folders\\Inbox\\Restored"}), 1);
  EXPECT_EQ(Run({"OLM", "Personal Folders\\Inbox\\Restored", Out("restored")}), 1);
  EXPECT_EQ(mailtest::ReadList(out_ + "restored").size(), 1);

  // OSUC reads an index of letters as contact 0, as "0" reads.
  EXPECT_EQ(Run({"OSUC", "abc", Out("letters.contact")}), Run({"OSUC", "0", Out("zero.contact")}));
  EXPECT_EQ(Bytes(out_ + "letters.contact"), Bytes(out_ + "zero.contact"));
}

TEST_F(RunCommandLineVerbTest, MessageVerbsEndEarlyWithoutOutlook) {
  struct Case {
    ax::Fault fault;
    int code;
    const char* logged;
  } cases[] = {
      {{"Outlook.Application", "new", ""}, -1, "KWMailAgent.exe -> can't instanciate Outlook.Application"},
      {{"Application", "GetNameSpace", ""}, -1, "KWMailAgent.exe -> can't get MAPI NameSpace"},
      {{"Namespace", "GetDefaultFolder", ""}, 0, "GetPersonalFoldersName() -> can't retrieve MAPI Folders"},
      {{"Folder", "Parent", "Inbox"}, 0, "GetPersonalFoldersName() -> can't retrieve MAPI Folders"},
  };
  for (const Case& c : cases) {
    for (const char* verb : {"OLM", "OSM"}) {
      ax::ClearFaults();
      mailtest::Lines().clear();
      ax::AddFault(c.fault);
      const int code = verb[1] == 'L' ? Run({verb, "Inbox", Out("x")}) : Run({verb, "Inbox", "1", Out("x")});
      EXPECT_EQ(code, c.code) << verb << " " << c.logged;
      EXPECT_TRUE(mailtest::Logged(c.logged)) << verb << " " << c.logged;
      EXPECT_FALSE(mailtest::Logged("KWMailAgent.exe > return")) << verb;
    }
  }
  ax::ClearFaults();
  ax::AddFault({"Folders", "Add", ""});
  EXPECT_EQ(Run({"ORM", Out("x"), "Personal Folders\\Inbox\\Missing"}), -1);
  EXPECT_TRUE(mailtest::Logged("KWMailAgent.exe > can't resolve/create destination folder"));
}

// The lines the verbs add to the log echo a caller's name with its control
// characters escaped: a name cannot forge a second log line.
TEST_F(RunCommandLineVerbTest, AddedLogLinesShowANamesControlCharactersEscaped) {
  ASSERT_TRUE(QDir().mkdir(out_ + "dir\tlist"));
  mailtest::Lines().clear();
  EXPECT_EQ(Run({"LF", Out("a\x1b[2K\nb") + "/lf"}), -1);
  EXPECT_EQ(Run({"L", "x\x1b\n", Out("l")}), -1);
  EXPECT_EQ(Run({"LF", Out("dir\tlist")}), -1);
  // The operation's own line names the caller's file in place of the one it
  // was handed: that name too is shown escaped.
  EXPECT_EQ(Run({"ORM", Out("gone\r\nmsg.eml"), "Personal Folders\\Inbox"}), -1);
  EXPECT_TRUE(mailtest::Logged("KWMailAgent.exe > no folder for " + out_ + "a\\033[2K\\nb/lf"));
  EXPECT_TRUE(mailtest::Logged("KWMailAgent.exe > not a store id : x\\033\\n"));
  EXPECT_TRUE(mailtest::Logged("KWMailAgent.exe > not a regular file : " + out_ + "dir\\tlist"));
  EXPECT_TRUE(mailtest::Logged("RestoreOutlookMessage -> source file does not exist : " + out_ +
                               "gone\\r\\nmsg.eml"));
  for (const QString& line : mailtest::Lines())
    EXPECT_FALSE(line.contains(QChar(0x1b)) || line.contains('\n') || line.contains('\t'))
        << line.toStdString();
}

// A list entry the disk would not take fails the verb, and the line says
// which list and why in words, not the entry and an error number. Each write
// of the verb in turn is the one that fails, so that every kind of list write
// (an entry's bytes, its record) is met.
TEST_F(RunCommandLineVerbTest, AListEntryTheDiskWouldNotTakeIsSaidWithTheListAndWhy) {
  const std::string list = Out("full.lst");
  bool met = false;
  for (int nth = 1; nth <= 40; ++nth) {
    SCOPED_TRACE(nth);
    QFile::remove(QString::fromStdString(list));
    QFile::remove(QString::fromStdString(list + ".idx"));
    int code = 0;
    std::string said;
    {
      nvtest::FaultyFileSystem files;
      files.DiskFullAt(nth);
      testing::internal::CaptureStderr();
      code = Run({"OLM", "Personal Folders\\Inbox", list});
      said = testing::internal::GetCapturedStderr();
    }
    const bool aboutTheList = said.find("Erreur StringFile.Add") != std::string::npos ||
                              said.find("cannot write " + list + ": ") != std::string::npos;
    if (code != -1 || !aboutTheList) continue;
    met = true;
    EXPECT_NE(said.find("OLM failed: cannot write " + list + ": no space left on device; "), std::string::npos)
        << said;
    EXPECT_EQ(said.find("Erreur"), std::string::npos) << said;
  }
  EXPECT_TRUE(met);
}

// A list verb through a caller's link is judged by the look that followed
// the link: where its owner takes it away when the list looks at its name
// again, root's folder it led into, where that user may not make files, is
// left as it was (no lock file or journal made there, root's own index not
// rewritten), and the verb fails, saying why.
TEST_F(RunCommandLineVerbTest, AListVerbThroughALinkTakenAwayLeavesRootsFolderAsItWas) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  const std::string roots = at.base + "/roots";
  ASSERT_EQ(::mkdir(roots.c_str(), 0755), 0);
  const std::string list = roots + "/v.lst";
  const std::string via = at.home + "/x.lst";
  ASSERT_TRUE(nvtest::WriteFile(list, "one") && ::chmod(list.c_str(), 0666) == 0);
  ASSERT_TRUE(nvtest::WriteFile(list + ".idx", "PRECIOUS") && ::chmod((list + ".idx").c_str(), 0600) == 0);
  ASSERT_TRUE(nvtest::LinkAsNobody(list, via));
  const auto before = nvtest::FolderBytes(roots);
  int code = 0;
  std::string said;
  {
    nvtest::FaultyFileSystem files;
    files.BeforeLookOf("/x.lst", [&] { ASSERT_TRUE(nvtest::AsNobody([&] { return ::unlink(via.c_str()) == 0; })); });
    testing::internal::CaptureStderr();
    code = Run({"LF", via});
    said = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(code, -1);
  EXPECT_NE(said.find("LF failed: cannot write " + via + ": its lock file "), std::string::npos) << said;
  EXPECT_EQ(nvtest::FolderBytes(roots), before);
}

}  // namespace
