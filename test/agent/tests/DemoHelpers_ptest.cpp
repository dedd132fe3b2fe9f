// The demo's helpers as a person runs them: kw_list_dump only looks at the
// list it is given, and kw_mail_client says in one line what kept it from the
// agent it started, and ends that agent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "NobodyRuns.h"
#include "TestSupport.h"
#include "agent/mail/tests/MailTestSupport.h"
#include "agent/records/StringFile.h"
#include "platform/Process.h"
#include "platform/WindowsUser.h"
#include "test/support/StrayProcessGuard.h"
#include "test/support/TheirLinks.h"

namespace {

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs a program and, once its standard error says `awaited` (when given),
// calls `meanwhile`; then runs it to its end. The bounds are only a safety
// net for a hung one.
Ran RunAwaiting(const QString& program, const QStringList& args, const QStringList& env,
                const std::string& awaited, const std::function<void()>& meanwhile,
                const QString& workingFolder = {}) {
  QProcess process;
  if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& entry : env)
    environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
  process.setProcessEnvironment(environment);
  process.start(program, args);
  Ran ran;
  if (!process.waitForStarted(10000)) return ran;
  process.closeWriteChannel();
  if (!awaited.empty()) {
    for (int waits = 0; ran.err.find(awaited) == std::string::npos && waits < 3000; ++waits) {
      if (!process.waitForReadyRead(100) && process.state() == QProcess::NotRunning) break;
      ran.err += process.readAllStandardError().toStdString();
    }
    if (ran.err.find(awaited) != std::string::npos) meanwhile();
  }
  if (!process.waitForFinished(300000)) {
    process.kill();
    process.waitForFinished(10000);
    return ran;
  }
  ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  ran.out = process.readAllStandardOutput().toStdString();
  ran.err += process.readAllStandardError().toStdString();
  return ran;
}

// Runs a program to its end.
Ran RunProgram(const QString& program, const QStringList& args, const QStringList& env = {},
               const QString& workingFolder = {}) {
  return RunAwaiting(program, args, env, {}, nullptr, workingFolder);
}

// Runs a program to its end with its standard output into `file`, opened as
// a shell's redirection opens it, and `inChild` done in the child before the
// program starts (a limit, a signal's disposition). Its code is the exit
// code, or 128 + the signal that ended it.
Ran RunWithOutputInto(const QString& file, const QString& program, const QStringList& args,
                      const std::function<void()>& inChild = {}) {
  QProcess process;
  process.setStandardOutputFile(file);
  if (inChild) process.setChildProcessModifier(inChild);
  process.start(program, args);
  Ran ran;
  if (!process.waitForStarted(-1) || !process.waitForFinished(-1)) return ran;
  // A program ended by a signal: 128 and the signal, as a shell says it.
  ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + process.exitCode();
  ran.err = process.readAllStandardError().toStdString();
  return ran;
}

using nvtest::FolderBytes;

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// One index record: where an entry's bytes lie in the data file.
std::string Rec(uint32_t offset, uint16_t length) {
  return Le32(offset) + static_cast<char>(length & 0xff) + static_cast<char>(length >> 8);
}

QString Dump() { return QString(NV_BIN_DIR) + "/kw_list_dump"; }
QString Client() { return QString(NV_BIN_DIR) + "/kw_mail_client"; }

// Lists as writers leave them, each read without a byte around it changing.
// An index without its count trailer is one whose writer never closed it (a
// writer's open rewrites it): its whole records are printed, and it is said
// on standard error, with exit code 1, that it was never finished and that
// writing it again makes it whole.
TEST(ListDump, PrintsTheListAndChangesNothingBesideIt) {
  const std::string dir = nvtest::MakeTempDir("lists");
  // A long list killed before its end: its count is said as people read it.
  std::string longData, longIndex, longPrinted;
  for (uint32_t i = 0; i < 2859; ++i) {
    longData += 'x';
    longIndex += Rec(i, 1);
    longPrinted += "    x\n";
  }
  const struct {
    const char* name;
    std::string data;
    std::string index;
    std::string printed;
    const char* unclosedRecords;  // null for a list its writer closed
  } kCases[] = {
      {"closed", "onetwothree", Rec(0, 3) + Rec(3, 3) + Rec(6, 5) + Le32(3),
       "    one\n    two\n    three\n", nullptr},
      {"removed", "onetwothree", Rec(0, 3) + Rec(3, 3) + Rec(6, 5) + Le32(2), "    one\n    two\n", nullptr},
      {"killed", "onetwothree", Rec(0, 3) + Rec(3, 3) + Rec(6, 5), "    one\n    two\n    three\n", "3"},
      {"cut", "onetwo", Rec(0, 3) + Rec(3, 3) + Rec(6, 5), "    one\n    two\n", "2"},
      {"killed before its first record", "old", "", "", "0"},
      {"empty", "", Le32(0), "", nullptr},
      {"long", longData, longIndex, longPrinted, "2,859"},
  };
  for (const auto& c : kCases) {
    nvtest::WriteFile(dir + "/" + c.name, c.data);
    nvtest::WriteFile(dir + "/" + c.name + ".idx", c.index);
  }
  const auto before = FolderBytes(dir);
  for (const auto& c : kCases) {
    const std::string path = dir + "/" + c.name;
    const Ran ran = RunProgram(Dump(), {QString::fromStdString(path)});
    EXPECT_EQ(ran.out, c.printed) << c.name;
    if (!c.unclosedRecords) {
      EXPECT_EQ(ran.code, 0) << c.name << ": " << ran.err;
      EXPECT_EQ(ran.err, "") << c.name;
    } else {
      EXPECT_EQ(ran.code, 1) << c.name;
      EXPECT_EQ(ran.err, "kw_list_dump: " + path +
                             " was never finished (its writer stopped before the end, or could not write an "
                             "entry): its " +
                             c.unclosedRecords +
                             " whole records were read; writing the list again makes it whole\n")
          << c.name;
    }
  }
  EXPECT_EQ(FolderBytes(dir), before);
}

// What is no list it can read gets one line on standard error and exit code
// 1, and nothing is made in its place: a missing name, a file that is no
// list (the case of a system file read as root), a FIFO, a folder, and a
// list that its writer holds open.
// Help is asked as a person asks it, from any folder: the usage on standard
// output, exit 0, no configuration needed and nothing made. The agent in the
// build folder has no CoreConf.ini beside it.
TEST(Help, TheHelpersAndTheAgentPrintTheirUsage) {
  const QString work = QString::fromStdString(nvtest::MakeTempDir("help"));
  const struct {
    QString program;
    const char* usage;
  } cases[] = {
      {Client(), "usage: kw_mail_client AGENT_PROGRAM CLIENT_NAME OUT_DIR\n"},
      {Dump(), "usage: kw_list_dump LIST_FILE\n"},
      {QString(NV_BIN_DIR) + "/KWMailAgent64", "usage: KWMailAgent WAIT_FOR_COMMAND"},
  };
  ASSERT_FALSE(QFile::exists(QString(NV_BIN_DIR) + "/CoreConf.ini"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.toStdString());
    const Ran ran = RunProgram(c.program, {"--help"}, {}, work);
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out.rfind(c.usage, 0), 0u) << ran.out;
    EXPECT_EQ(ran.err, "");
  }
  // The agent's usage names every verb with its arguments.
  const Ran agent = RunProgram(QString(NV_BIN_DIR) + "/KWMailAgent64", {"--help"}, {}, work);
  EXPECT_NE(agent.out.find("  OLM    folder path, list file\n"), std::string::npos) << agent.out;
  EXPECT_TRUE(QDir(work).isEmpty());
}

TEST(ListDump, NamesWhatItCannotReadAndMakesNothing) {
  const std::string dir = nvtest::MakeTempDir("notlists");
  nvtest::WriteFile(dir + "/passwd", "root:x:0:0:root:/root:/bin/bash\n");
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir + "/folder"));
  const QString held = QString::fromStdString(dir) + "/held";
  auto writer = std::make_unique<StringFile>(held, true, false, false);
  writer->Add("one");
  const auto before = FolderBytes(dir);
  const struct {
    std::string name;
    std::string why;
  } kCases[] = {
      {"missing", "missing: No such file or directory"},
      {"passwd", "passwd.idx: No such file or directory"},
      {"fifo", "fifo: not a regular file"},
      {"folder", "folder: not a regular file"},
      {"held", "held: held open by another process"},
  };
  for (const auto& c : kCases) {
    const std::string path = dir + "/" + c.name;
    const Ran ran = RunProgram(Dump(), {QString::fromStdString(path)});
    EXPECT_EQ(ran.code, 1) << c.name;
    EXPECT_EQ(ran.out, "") << c.name;
    EXPECT_EQ(ran.err,
              "kw_list_dump: cannot read the list " + path + " (" + dir + "/" + c.why + ")\n");
  }
  EXPECT_EQ(FolderBytes(dir), before);
  writer.reset();
  EXPECT_EQ(RunProgram(Dump(), {held}).out, "    one\n");

  const Ran bare = RunProgram(Dump(), {});
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.err, "usage: kw_list_dump LIST_FILE\n");
}

// Output that cannot be written is said in one line, with why, and ends the
// dump with 1: a full device, for root's reader and for another user's; and
// a file past the limit on file sizes with SIGXFSZ ignored. With the signal
// at its default, as a shell leaves it, the limit ends the dump with that
// signal, as it ends any program writing its standard output. Either way the
// file holds the bytes written up to that limit and no others.
TEST(ListDump, SaysWhyItsOutputCouldNotBeWritten) {
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("lists");
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::string list = dir + "/list";
  // More than a buffer of standard output: a write fails before the end.
  std::string data, index, printed;
  for (uint32_t i = 0; i < 2000; ++i) {
    data += "entry";
    index += Rec(i * 5, 5);
    printed += "    entry\n";
  }
  ASSERT_TRUE(nvtest::WriteFile(list, data) && nvtest::WriteFile(list + ".idx", index + Le32(2000)));
  for (const std::string& file : {list, list + ".idx"}) ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const auto before = FolderBytes(dir);
  const QString path = QString::fromStdString(list);
  const struct {
    const char* who;
    QString program;
    QStringList args;
  } readers[] = {
      {"root's reader", Dump(), {path}},
      {"nobody's reader", "/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", Dump(), path}},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.who);
    if (r.program != Dump() && ::geteuid() != 0) continue;
    const Ran ran = RunWithOutputInto("/dev/full", r.program, r.args);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err, "kw_list_dump: cannot write its output (No space left on device)\n");
  }
  const QString out = QString::fromStdString(nvtest::MakeTempDir("out")) + "/printed";
  constexpr rlim_t kLimit = 1000;
  const struct {
    bool ignored;
    int code;
    const char* err;
  } limits[] = {
      {true, 1, "kw_list_dump: cannot write its output (File too large)\n"},
      {false, 128 + SIGXFSZ, ""},
  };
  for (const auto& l : limits) {
    SCOPED_TRACE(l.ignored ? "SIGXFSZ ignored" : "SIGXFSZ at its default");
    const Ran limited = RunWithOutputInto(out, Dump(), {path}, [ignored = l.ignored] {
      const rlimit fileSize{kLimit, kLimit};
      ::signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
      ::setrlimit(RLIMIT_FSIZE, &fileSize);
    });
    EXPECT_EQ(limited.code, l.code);
    EXPECT_EQ(limited.err, l.err);
    EXPECT_EQ(nvtest::ReadFile(out.toStdString()), printed.substr(0, kLimit));
    // A reader ended by a signal leaves its empty lock file, as any kill does;
    // the list itself stays as it was.
    auto after = FolderBytes(dir);
    if (!l.ignored && after.count("list.lck") && after["list.lck"].empty()) after.erase("list.lck");
    EXPECT_EQ(after, before);
  }
}

class MailClient : public ::testing::Test {
 protected:
  // The agent in a folder of its own, answering as the client "Hoardline";
  // without a configuration it cannot even start its work.
  // `from` is the folder of the build it copies: the shipped one, or the
  // test build whose list writers' wait NV_LIST_WAIT_MS sets.
  QString InstallAgent(bool configured, const QString& from = NV_BIN_DIR) {
    const QString install = QString::fromStdString(nvtest::MakeTempDir("agent"));
    const QString program = install + "/KWMailAgent64";
    EXPECT_TRUE(QFile::copy(from + "/KWMailAgent64", program));
    if (configured)
      nvtest::WriteFile((install + "/CoreConf.ini").toStdString(),
                        R"([{"name":"APP_NAME","value":"KWMailAgent64","description":""},)"
                        R"({"name":"CLIENT_NAME","value":"Hoardline","description":""},)"
                        R"({"name":"REDEMPTION_64_DLL","value":"Redemption.","description":""},)"
                        R"({"name":"REDEMPTION_CLASSPREFIX","value":"Safe","description":""}])");
    return program;
  }
  // The agent's log on this test's machine (the process's own idea of the
  // data folder is kept from the first test that asked).
  static std::string AgentLog() {
    return nvtest::PlatRoot() + "/home/" + std::to_string(::geteuid()) +
           "/AppData/Local/Hoardline/MailAgent/Log/KWMailAgent.log";
  }
  // Whether an agent still runs on this test's machine.
  static bool AgentRuns() { return !plat::Process::FindByName("KWMailAgent64").empty(); }

  const QString out_ = QString::fromStdString(nvtest::MakeTempDir("out"));
  const QString user_ = QString::fromStdString(plat::GetWindowsUserName());
};

// The sample store's folder tree, read from the list the agent wrote, and
// the agent's own end.
TEST_F(MailClient, TalksToTheAgentAndEndsWithIt) {
  mailtest::InstallSampleStore();
  const Ran ran = RunProgram(Client(), {InstallAgent(true), "Hoardline", out_});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_NE(ran.out.find("15001 alive                        -> 15002\n"
                         "15220 folder tree                  -> 15221 true\n"
                         "    2  Personal Folders  0\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("agent exit code                    -> 0\n"), std::string::npos)
      << ran.out;
  EXPECT_FALSE(AgentRuns());
}

// Output that cannot be written is said in one line, with why, after any
// other line, and ends the client with 4 whatever else went wrong (without a
// mail store the agent answers false, which alone ends it with 3); the agent
// is ended all the same.
TEST_F(MailClient, SaysWhenItsOutputCannotBeWrittenAndEndsWithFour) {
  const std::string noSpace = "kw_mail_client: cannot write its output (No space left on device)\n";
  for (const bool store : {false, true}) {
    SCOPED_TRACE(store ? "the sample store" : "no mail store");
    if (store) mailtest::InstallSampleStore();
    const Ran ran = RunWithOutputInto("/dev/full", Client(), {InstallAgent(true), "Hoardline", out_});
    EXPECT_EQ(ran.code, 4) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), store ? 1 : 3) << ran.err;
    EXPECT_TRUE(ran.err.size() >= noSpace.size() &&
                ran.err.compare(ran.err.size() - noSpace.size(), noSpace.size(), noSpace) == 0)
        << ran.err;
    EXPECT_FALSE(AgentRuns());
  }
}

// An agent that answers that it could not write the folder tree or the names:
// a line for each says why, as the agent's rule sees the path (or that
// nothing was seen in its way), and where the agent's log is, which the agent
// did write; the exit code is 3, not 0.
TEST_F(MailClient, SaysWhyTheAgentCouldNotWriteAndEndsWithThree) {
  const std::string out = out_.toStdString();
  const std::string log =
      AgentLog();
  const std::string details = "; details in the agent's scrambled log " + log + "\n";
  const std::string tree = "kw_mail_client: 15220 folder tree answered false: ";
  const std::string names = "kw_mail_client: 15202 top-level folder names answered false: ";
  const std::string realOut = std::filesystem::canonical(out).string();
  const std::string refused =
      " is reached through a link that may not be followed (another user's link to a place that "
      "user could not reach and write): name the file itself, by a path through no such link";
  struct Case {
    const char* what;
    bool needsRoot;
    bool store;
    std::string dir;  // OUT_DIR
    std::function<void()> prepare;
    std::string said;  // on standard error
  } cases[] = {
      // Before any case installs the store.
      {"no mail store: nothing in the way", false, false, out + "/nostore", [] {},
       "kw_mail_client: 15220 folder tree answered false, with nothing in the way of " + out +
           "/nostore/folders.lst seen here; the reason is in the agent's scrambled log " + log +
           "\nkw_mail_client: 15202 top-level folder names answered false, with nothing in the "
           "way of " +
           out + "/nostore/personal.txt seen here; the reason is in the agent's scrambled log " +
           log + "\n"},
      {"a FIFO under the tree's name", false, true, out + "/fifo",
       [&] {
         ASSERT_EQ(::mkdir((out + "/fifo").c_str(), 0700), 0);
         ASSERT_EQ(::mkfifo((out + "/fifo/folders.lst").c_str(), 0600), 0);
       },
       tree + out + "/fifo/folders.lst is not a regular file" + details},
      // A folder has a size, but no content: the names are not taken as written.
      {"a folder under the names' name", false, true, out + "/folder",
       [&] {
         ASSERT_EQ(::mkdir((out + "/folder").c_str(), 0700), 0);
         ASSERT_EQ(::mkdir((out + "/folder/personal.txt").c_str(), 0700), 0);
       },
       names + out + "/folder/personal.txt is not a regular file" + details},
      // A name beside the tree's list that keeps the list's writers out is
      // named as the one-shot verb names it, with what clears it.
      {"a FIFO under the tree's lock file", false, true, out + "/lockfifo",
       [&] {
         ASSERT_EQ(::mkdir((out + "/lockfifo").c_str(), 0700), 0);
         ASSERT_EQ(::mkfifo((out + "/lockfifo/folders.lst.lck").c_str(), 0600), 0);
       },
       tree + "cannot write " + out + "/lockfifo/folders.lst: its lock file " + out +
           "/lockfifo/folders.lst.lck is not a regular file (remove it to write the list)" +
           details},
      // A list given a second name is written by neither: the line says why
      // and what to do, as the verb does.
      {"a second name of the tree's list", false, true, out + "/second",
       [&] {
         ASSERT_EQ(::mkdir((out + "/second").c_str(), 0700), 0);
         ASSERT_TRUE(nvtest::WriteFile(out + "/second/folders.lst", "") &&
                     ::link((out + "/second/folders.lst").c_str(), (out + "/second/other.lst").c_str()) == 0);
       },
       tree + "cannot write " + out +
           "/second/folders.lst: it has a second name (a hard link), and each name of a list would have an "
           "index of its own: remove the other name and its .idx, keeping the name whose .idx was written last, "
           "or remove either and write the list again" +
           details},
      {"a folder under the tree's lock file", false, true, out + "/lockfolder",
       [&] {
         ASSERT_EQ(::mkdir((out + "/lockfolder").c_str(), 0700), 0);
         ASSERT_EQ(::mkdir((out + "/lockfolder/folders.lst.lck").c_str(), 0700), 0);
       },
       tree + "cannot write " + out + "/lockfolder/folders.lst: its lock file " + out +
           "/lockfolder/folders.lst.lck is not a regular file (remove it to write the list)" +
           details},
      {"a link under the tree's lock file", false, true, out + "/locklink",
       [&] {
         ASSERT_EQ(::mkdir((out + "/locklink").c_str(), 0700), 0);
         ASSERT_EQ(::symlink("elsewhere", (out + "/locklink/folders.lst.lck").c_str()), 0);
       },
       tree + "cannot write " + out + "/locklink/folders.lst: its lock file " + out +
           "/locklink/folders.lst.lck is a link (remove it to write the list)" + details},
      {"another user's file under the tree's lock file", true, true, out + "/lockother",
       [&] {
         ASSERT_EQ(::mkdir((out + "/lockother").c_str(), 0700), 0);
         ASSERT_TRUE(nvtest::WriteFile(out + "/lockother/folders.lst.lck", ""));
         ASSERT_EQ(::chmod((out + "/lockother/folders.lst.lck").c_str(), 0600), 0);
         ASSERT_EQ(::chown((out + "/lockother/folders.lst.lck").c_str(), 65534, 65534), 0);
       },
       tree + "cannot write " + out + "/lockother/folders.lst: its lock file " + out +
           "/lockother/folders.lst.lck belongs to another user than the list's owner (remove it "
           "to write the list)" +
           details},
      // (An empty one, as root's writer killed while making the owner's
      // index leaves it, is cleared by root's next writer.)
      {"root's index with content beside another user's tree", true, true, out + "/index",
       [&] {
         ASSERT_EQ(::mkdir((out + "/index").c_str(), 0700), 0);
         ASSERT_TRUE(nvtest::WriteFile(out + "/index/folders.lst", ""));
         ASSERT_TRUE(nvtest::WriteFile(out + "/index/folders.lst.idx", "root's"));
         ASSERT_EQ(::chown((out + "/index/folders.lst").c_str(), 65534, 65534), 0);
       },
       tree + "cannot write " + out +
           "/index/folders.lst.idx: it belongs to another user than the list's owner (remove it to "
           "write the list)" +
           details},
      {"a FIFO under the tree's journal", false, true, out + "/journalfifo",
       [&] {
         ASSERT_EQ(::mkdir((out + "/journalfifo").c_str(), 0700), 0);
         ASSERT_EQ(::mkfifo((out + "/journalfifo/folders.lst.idx.jnl").c_str(), 0600), 0);
       },
       tree + "cannot write " + out + "/journalfifo/folders.lst: its journal " + out +
           "/journalfifo/folders.lst.idx.jnl is not a regular file (remove it to write the list)" + details},
      // Another user's link at the tree's name, to root's file in a folder
      // that user may not write: the list is not written beside it through
      // their link; root is told to name the file itself.
      {"another user's link to a file in a folder they may not write", true, true, out + "/theirlink",
       [&] {
         ::chmod(nvtest::PlatRoot().c_str(), 0711);
         ASSERT_EQ(::chmod(out.c_str(), 0755), 0);
         ASSERT_EQ(::mkdir((out + "/rootlists").c_str(), 0755), 0);
         ASSERT_TRUE(nvtest::WriteFile(out + "/rootlists/folders.lst", ""));
         ASSERT_EQ(::chmod((out + "/rootlists/folders.lst").c_str(), 0666), 0);
         ASSERT_EQ(::mkdir((out + "/theirlink").c_str(), 0755), 0);
         ASSERT_EQ(::chown((out + "/theirlink").c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
         ASSERT_TRUE(nvtest::LinkAsNobody(out + "/rootlists/folders.lst", out + "/theirlink/folders.lst"));
       },
       tree + "cannot write " + out + "/theirlink/folders.lst: its lock file " + realOut +
           "/rootlists/folders.lst.lck cannot be made beside the file the link " + realOut +
           "/theirlink/folders.lst leads to: the link's owner may not make files in its folder (name the file "
           "itself, " +
           realOut + "/rootlists/folders.lst, to write it with this user's own rights)" + details},
      {"the folder through another user's link to where that user cannot go", true, true,
       out + "/links/out",
       [&] {
         const std::string closed = out + "/closed", links = out + "/links";
         ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
         ASSERT_EQ(::mkdir(links.c_str(), 0755), 0);
         ASSERT_EQ(::chown(links.c_str(), 65534, 65534), 0);
         ASSERT_EQ(::symlink(closed.c_str(), (links + "/out").c_str()), 0);
         ASSERT_EQ(::lchown((links + "/out").c_str(), 65534, 65534), 0);
       },
       tree + out + "/links/out/folders.lst" + refused + details + names + out +
           "/links/out/personal.txt" + refused + details},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;
    if (c.store) mailtest::InstallSampleStore();
    c.prepare();
    const Ran ran =
        RunProgram(Client(), {InstallAgent(true), "Hoardline", QString::fromStdString(c.dir)});
    EXPECT_EQ(ran.code, 3) << ran.out;
    EXPECT_EQ(ran.err, c.said);
    EXPECT_NE(ran.out.find("agent exit code                    -> 0\n"), std::string::npos)
        << ran.out;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(log)));
    EXPECT_FALSE(AgentRuns());
  }
}

// An agent that cannot start, one that ends before it answers, and one that
// answers another client: one line says which, the agent is gone, exit code 1.
// The wait for an answer is shortened only where no answer ever comes (the
// agent linked to another name); an agent that ends by itself is given the
// whole wait, so a slow start on a busy machine is not taken for silence.
TEST_F(MailClient, SaysWhyTheAgentDidNotAnswerAndEndsIt) {
  const QString missing = QString::fromStdString(nvtest::PlatRoot()) + "/nowhere/KWMailAgent64";
  const struct {
    QString agent;
    QString client;
    std::string said;  // the client's line, the last on standard error
    const char* wait;  // KW_MAIL_CLIENT_ANSWER_WAIT
  } kCases[] = {
      {missing, "Hoardline",
       "kw_mail_client: cannot start the agent " + missing.toStdString() +
           ": execvp: No such file or directory\n",
       "120"},
      {InstallAgent(false), "Hoardline",
       "kw_mail_client: the agent ended (exit code -1) before it answered on its pipe "
       "KWMAILAGENTHoardline" +
           user_.toStdString() + "\n",
       "120"},
      {InstallAgent(true), "Nobody",
       "kw_mail_client: the agent did not answer on its pipe KWMAILAGENTNobody" +
           user_.toStdString() +
           " within 1 s (it answers on the pipe of the CLIENT_NAME in its CoreConf.ini)\n",
       "1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.said);
    const Ran ran =
        RunProgram(Client(), {c.agent, c.client, out_},
                   {QString("KW_MAIL_CLIENT_ANSWER_WAIT=") + c.wait});
    EXPECT_EQ(ran.code, 1);
    EXPECT_TRUE(ran.err.size() >= c.said.size() &&
                ran.err.compare(ran.err.size() - c.said.size(), c.said.size(), c.said) == 0)
        << ran.err;
    EXPECT_EQ(ran.err.find("QProcess"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out.find("agent exit code"), std::string::npos) << ran.out;
    EXPECT_FALSE(AgentRuns());
  }
}

// An agent that links on its pipe and then never answers: the client's
// wait for the answer ends too, with its line, and the agent is ended.
TEST_F(MailClient, GivesUpOnAnAgentThatLinksAndNeverAnswers) {
  // The test peer stands in for the agent: it links in the agent's role and
  // answers nothing, since it takes no command.
  const QString install = QString::fromStdString(nvtest::MakeTempDir("linked"));
  const QString program = install + "/KWMailAgent64";
  ASSERT_TRUE(QFile::copy(QString(NV_BIN_DIR) + "/kw_pipe_peer", program));
  const std::string report = install.toStdString() + "/report.txt";
  const QString pipeName = "KWMAILAGENTHoardline" + user_;
  nvtest::WriteFile((install + "/kw_agent_standin.args").toStdString(),
                    "client\n" + pipeName.toStdString() + "\n" + report + "\n");
  const Ran ran =
      RunProgram(Client(), {program, "Hoardline", out_}, {"KW_MAIL_CLIENT_ANSWER_WAIT=2"}, install);
  EXPECT_EQ(ran.code, 1);
  const std::string said = "kw_mail_client: the agent did not answer on its pipe " +
                           pipeName.toStdString() + " within 2 s";
  EXPECT_NE(ran.err.find(said), std::string::npos) << ran.err;
  // It had linked: the wait that ended is the one for its answer.
  EXPECT_NE(nvtest::ReadFile(report).find("state 0\n"), std::string::npos) << nvtest::ReadFile(report);
  EXPECT_FALSE(AgentRuns());
}

// KW_MAIL_CLIENT_ANSWER_WAIT and KW_MAIL_CLIENT_QUESTION_WAIT take a plain
// number of seconds from 1 to 3600: any other value is said in one line,
// quoted, with the wait taken instead, before anything else.
TEST_F(MailClient, AWaitItDoesNotTakeIsSaidInOneLine) {
  const QString missing = QString::fromStdString(nvtest::PlatRoot()) + "/nowhere/KWMailAgent64";
  const std::string cannotStart =
      "kw_mail_client: cannot start the agent " + missing.toStdString() + ": execvp: No such file or directory\n";
  const struct {
    const char* variable;
    const char* waits;  // the wait taken instead
  } kVariables[] = {{"KW_MAIL_CLIENT_ANSWER_WAIT", "30 s for the agent to answer on its pipe"},
                    {"KW_MAIL_CLIENT_QUESTION_WAIT", "133 s for each answer"}};
  for (const auto& v : kVariables) {
    for (const char* value : {"0", "-1", "abc", "1e12", "99999999999", "5s", " 5", "+5", "1.5", "3601"}) {
      SCOPED_TRACE(std::string(v.variable) + "=" + value);
      const Ran ran = RunProgram(Client(), {missing, "Hoardline", out_}, {QString(v.variable) + "=" + value});
      EXPECT_EQ(ran.code, 1);
      EXPECT_EQ(ran.err, "kw_mail_client: " + std::string(v.variable) + "=\"" + value +
                             "\" is refused: it takes a number of seconds from 1 to 3600; the client waits " +
                             v.waits + "\n" + cannotStart);
    }
    for (const char* value : {"1", "3600"}) {
      SCOPED_TRACE(std::string(v.variable) + "=" + value);
      const Ran ran = RunProgram(Client(), {missing, "Hoardline", out_}, {QString(v.variable) + "=" + value});
      EXPECT_EQ(ran.code, 1);
      EXPECT_EQ(ran.err, cannotStart);
    }
  }
}

// A client killed while its agent waits for a held list: the agent runs on
// until that command is done. A client started meanwhile is refused its own
// agent, and says that the other runs, naming its process and what to do;
// once the list is let go the agent ends by itself, and the next start works.
// Another user's process of the agent's name (nobody's, where root runs the
// test) is none of the caller's agents: it is never named, and keeps neither
// the client nor its agent from starting.
TEST_F(MailClient, ASecondStartNamesTheAgentThatStillRuns) {
  std::optional<nvtest::NobodyRuns> theirs;
  if (::geteuid() == 0) {
    theirs.emplace("kwmailagent64.exe");
    ASSERT_TRUE(theirs->Runs());
  }
  mailtest::InstallSampleStore();
  auto holder = std::make_unique<StringFile>(out_ + "/folders.lst", true, false, false);
  ASSERT_TRUE(holder->IsOpen());
  const QString agent = InstallAgent(true);
  QProcess first;
  first.setReadChannel(QProcess::StandardError);
  first.start(Client(), {agent, "Hoardline", out_});
  ASSERT_TRUE(first.waitForStarted(10000));
  std::string said;
  while (said.find("kw_mail_client: the agent waits for") == std::string::npos && first.waitForReadyRead(60000))
    said += first.readAllStandardError().toStdString();
  ASSERT_NE(said.find("kw_mail_client: the agent waits for"), std::string::npos) << said;
  const std::vector<pid_t> running = plat::Process::FindByName("KWMailAgent64");
  ASSERT_EQ(running.size(), 1u);
  const std::string pid = std::to_string(running.front());
  first.kill();
  ASSERT_TRUE(first.waitForFinished(10000));
  ASSERT_TRUE(AgentRuns());

  const Ran second = RunProgram(Client(), {agent, "Hoardline", out_});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err,
            "KWMailAgent: already running (process " + pid + "), not started\n"
            "kw_mail_client: the agent ended (exit code -1) before it answered on its pipe KWMAILAGENTHoardline" +
                user_.toStdString() + ": another KWMailAgent64 still runs (process " + pid +
                "); an agent whose client has gone ends once the command it works on is done (within 103 s where "
                "it waits for a list): try again then, or end it (kill " + pid + ")\n");

  holder.reset();
  EXPECT_TRUE(nvtest::WaitFor([] { return !AgentRuns(); }, 120000));
  const Ran third = RunProgram(Client(), {agent, "Hoardline", out_});
  EXPECT_EQ(third.code, 0) << third.err;
  EXPECT_FALSE(AgentRuns());
  // Nobody's process ran throughout, and still does.
  if (theirs) {
    EXPECT_EQ(plat::Process::ExecutableName(theirs->Pid()), "kwmailagent64.exe");
  }
}

// Each answer is taken for its own question (its command and the sender id
// it went out with), never for another's; an agent that does not answer in
// time, or ends first, ends the client with one line, naming what holds the
// list the agent was to write, and the agent is ended. The real agent waits
// for a list that this test holds: the client's line while it waits is the
// event the test acts on.
TEST_F(MailClient, TakesEachAnswerForItsOwnQuestionAndNamesWhatHoldsTheList) {
  mailtest::InstallSampleStore();
  const std::string out = out_.toStdString();
  const QString list = out_ + "/folders.lst";
  // Said once, the list's path once.
  const std::string waits = "kw_mail_client: the agent waits for " + out +
                            "/folders.lst: another process of this user or root holds it (the agent waits up to "
                            "103 s, at its lock folders.lst.lck)\n";
  const std::string held = "another process of this user or root holds " + out + "/folders.lst";
  const std::string alive = "15001 alive                        -> 15002\n";
  // The stand-in links as the agent; "--late" sends each earlier answer again,
  // saying true, before the answer to the next question.
  auto standIn = [&](const std::string& options) {
    const QString install = QString::fromStdString(nvtest::MakeTempDir("standin"));
    EXPECT_TRUE(QFile::copy(QString(NV_BIN_DIR) + "/kw_pipe_peer", install + "/KWMailAgent64"));
    nvtest::WriteFile((install + "/kw_agent_standin.args").toStdString(),
                      "client\nKWMAILAGENTHoardline" + user_.toStdString() + "\n" + install.toStdString() +
                          "/report.txt\n" + options);
    return install;
  };
  std::unique_ptr<StringFile> holder;
  struct Case {
    const char* what;
    QString install;          // the stand-in's folder, or empty for the agent
    bool holdList;            // this test holds the tree's list meanwhile
    const char* questionWait;  // KW_MAIL_CLIENT_QUESTION_WAIT, or empty
    std::function<void()> meanwhile;  // once the client says that the agent waits
    int code;
    std::string out;  // standard output: whole, or its start for the agent's tree
    std::string err;  // the end of standard error
    const char* listWait = nullptr;  // NV_LIST_WAIT_MS, for the test build of the agent
  } cases[] = {
      {"earlier answers come again, late", standIn("--late\n15001\n15220\n15202\n15200\n15000\n"), false,
       "", nullptr, 3,
       alive + "15220 folder tree                  -> 15221 false\n"
               "15202 top-level folder names       -> 15203 false\n"
               "15200 Inbox/Projects exists        -> 15201 false\n"
               "15200 Inbox/Nowhere exists         -> 15201 false\n"
               "agent exit code                    -> 0\n",
       ""},
      {"an answer missing", standIn("15001\n15202\n15200\n15000\n"), false, "1", nullptr, 1, alive,
       "kw_mail_client: the agent did not answer 15220 folder tree within 1 s; the agent was ended\n"},
      // The agent marks at once that it waits for the list; the client looks
      // at that mark when it gives up.
      {"the list held past the client's wait", {}, true, "3", nullptr, 1, alive,
       "kw_mail_client: the agent did not answer 15220 folder tree within 3 s: " + held +
           " (end that process, or let it end, and try again); the agent was ended\n"},
      // The agent's own wait for the list runs out first (the test build,
      // its wait shortened): the client says what it saw held, never that
      // nothing was in the way, and ends with 3.
      {"the list held past the agent's own wait", QFileInfo(InstallAgent(true, NV_TEST_AGENT_DIR)).path(), true, "",
       nullptr, 3,
       alive + "15220 folder tree                  -> 15221 false\n"
               "15202 top-level folder names       -> 15203 true\n"
               "15200 Inbox/Projects exists        -> 15201 true\n"
               "15200 Inbox/Nowhere exists         -> 15201 false\n"
               "agent exit code                    -> 0\n",
       "kw_mail_client: 15220 folder tree answered false: another process of this user or root held " + out +
           "/folders.lst while the agent waited for it (end that process, or let it end, and try again); details "
           "in the agent's scrambled log " +
           AgentLog() + "\n",
       "8000"},
      {"the agent ending while it waits", {}, true, "",
       [&] {
         for (pid_t pid : plat::Process::FindByName("KWMailAgent64")) ::kill(pid, SIGKILL);
       },
       1, alive, "kw_mail_client: the agent ended (killed by a signal) before it answered 15220 folder tree\n"},
      {"the list let go while the client waits", {}, true, "", [&] { holder.reset(); }, 0,
       alive + "15220 folder tree                  -> 15221 true\n    2  Personal Folders  0\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(list);
    if (c.holdList) {
      holder = std::make_unique<StringFile>(list, true, false, false);
      ASSERT_TRUE(holder->IsOpen());
    }
    const QString agent = c.install.isEmpty() ? InstallAgent(true) : c.install + "/KWMailAgent64";
    QStringList env;
    if (*c.questionWait) env << QString("KW_MAIL_CLIENT_QUESTION_WAIT=") + c.questionWait;
    if (c.listWait) env << QString("NV_LIST_WAIT_MS=") + c.listWait;
    const QStringList args{agent, "Hoardline", out_};
    const Ran ran = !c.meanwhile ? RunProgram(Client(), args, env, c.install)
                                 : RunAwaiting(Client(), args, env, waits, c.meanwhile);
    holder.reset();
    EXPECT_EQ(ran.code, c.code) << ran.err;
    if (c.install.isEmpty() && c.code == 0) {
      EXPECT_EQ(ran.out.rfind(c.out, 0), 0u) << ran.out;
      EXPECT_NE(ran.out.find("15200 Inbox/Projects exists        -> 15201 true\n"
                             "15200 Inbox/Nowhere exists         -> 15201 false\n"
                             "agent exit code                    -> 0\n"),
                std::string::npos)
          << ran.out;
    } else {
      EXPECT_EQ(ran.out, c.out);
    }
    EXPECT_TRUE(ran.err.size() >= c.err.size() &&
                ran.err.compare(ran.err.size() - c.err.size(), c.err.size(), c.err) == 0)
        << ran.err << "\n" << c.err;
    // Where the agent waited for the list, that it waits is said once.
    if (c.holdList) {
      const size_t at = ran.err.find(waits);
      EXPECT_NE(at, std::string::npos) << ran.err;
      EXPECT_EQ(ran.err.find(waits, at + 1), std::string::npos) << ran.err;
      EXPECT_EQ(ran.err.find("nothing in the way"), std::string::npos) << ran.err;
    }
    EXPECT_FALSE(AgentRuns());
  }
}

}  // namespace
