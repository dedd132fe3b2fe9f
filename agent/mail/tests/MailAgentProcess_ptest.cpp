// The agent programs as the backup client sees them: this test is the client,
// with its own command switch and the pipe link in the server role, and starts
// KWMailAgent64 or KWMailAgent installed in a folder of its own over a copy of
// the sample store.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QThread>
#include <chrono>
#include <algorithm>
#include <memory>
#include <vector>

#include "AgentRun.h"
#include "MailTestSupport.h"
#include "agent/commands/C_KWPipeClientServer.h"
#include "TestSupport.h"
#include "TheirLinks.h"
#include "NobodyHolds.h"
#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/commands/C_KWConnectConfigPipe.h"
#include "agent/commands/C_KWConnectPipe.h"
#include "agent/commands/C_KWConnectToSwitch.h"
#include "agent/commands/KWCommandServices.h"
#include "agent/mail/C_KWMailAgentCore.h"
#include "agent/records/StringFile.h"
#include "ProcessSupport.h"
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <cstring>
#include "test/agent/CommandInbox.h"
#include "agent/foundation/VersionTag.h"
#include "platform/WriterLock.h"
#include "platform/Registry.h"

namespace {

using namespace std::chrono_literals;

struct Variant {
  const char* program;
  const char* cancelKeyHead;
};

class MailAgentProcess : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    VersionTag::SetDefault(11, 0);
    install_ = QString::fromStdString(nvtest::MakeTempDir("install")) + "/";
    program_ = install_ + GetParam().program;
    ASSERT_TRUE(QFile::copy(QString(NV_TEST_AGENT_DIR) + "/" + GetParam().program, program_));
    nvtest::WriteFile((install_ + "CoreConf.ini").toStdString(),
                      QStringLiteral(R"([{"name":"APP_NAME","value":"%1","description":""},
                        {"name":"CLIENT_NAME","value":"Hoardline","description":""},
                        {"name":"REDEMPTION_64_DLL","value":"Redemption.","description":""},
                        {"name":"REDEMPTION_32_DLL","value":"Redemption.","description":""},
                        {"name":"REDEMPTION_CLASSPREFIX","value":"Safe","description":""}])")
                          .arg(GetParam().program)
                          .toStdString());
    nvtest::WriteFile((install_ + "options.txt").toStdString(), "LogLevel=5\n");
    qputenv("TZ", "UTC");  // the agent reads the store's dates as local time
    mailtest::InstallSampleStore();
    oe_ = mailtest::InstallSampleOEStore();
    out_ = QString::fromStdString(nvtest::MakeTempDir("out")) + "/";

    KWSetCommandSwitch(&switch_);
    switch_.AddReceiver(&inbox_, 2);
    for (uint32_t id : {15002u, 15101u, 15103u, 15105u, 15107u, 15109u, 15201u, 15203u, 15205u, 15207u, 15209u, 15211u, 15221u, 15223u, 15225u, 15227u})
      switch_.RegisterCommandID(id, &inbox_);
    C_KWConnectToSwitch::SetRetryDelays(100, 300);
    config_ = std::make_unique<C_KWConnectConfigPipe>(
        &link_, C_KWConnectConfigPipe::ROLE_SERVER, "KWMAILAGENTHoardline" + QString::fromStdString(plat::GetWindowsUserName()));
    pipe_.Init(config_.get());
    switch_.AddConnect(&pipe_);
    pipe_.Connect();
  }
  void TearDown() override {
    if (agent_.state() != QProcess::NotRunning) {
      agent_.kill();
      agent_.waitForFinished(5000);
    }
    switch_.RemoveReceiver(&inbox_);
    switch_.RemoveConnect(&pipe_);
    pipe_.Shut();
    KWSetCommandSwitch(nullptr);
  }

  void StartAgent(QProcess& process, const QStringList& args = {"WAIT_FOR_COMMAND"}) {
    process.setProgram(program_);
    process.setArguments(args);
    process.start();
    ASSERT_TRUE(process.waitForStarted(5000));
  }
  // Sends 15001 until the link is up and the agent answers 15002.
  void WaitForAlive() {
    // The agent's end becomes ready on our next id list, which goes out when we
    // register an id once our end is ready, as the backup client does.
    ASSERT_TRUE(nvtest::WaitFor([&] { return pipe_.GetState() == KW_CONNECT_READY; }))
        << agent_.readAllStandardError().toStdString();
    switch_.RegisterCommandID(14999, &inbox_);
    for (int i = 0; i < 150; ++i) {
      Send(15001, 77);
      if (auto reply = inbox_.Next(200ms)) {
        ASSERT_EQ(reply->GetCommandID(), 15002u);
        EXPECT_EQ(reply->GetSenderID(), 77u);
        EXPECT_EQ(reply->GetFieldCount(), 0u);
        while (inbox_.Next(300ms)) {
        }  // answers to the earlier tries
        return;
      }
    }
    FAIL() << "the agent never answered 15001: " << agent_.readAllStandardError().toStdString();
  }
  void Send(uint32_t id, uint64_t sender, const QStringList& texts = {}) {
    C_KWCommand message(id);
    message.SetSenderID(sender);
    for (const QString& t : texts) message.AddString(t);
    switch_.Send(&message);
  }
  // A command whose fields are texts, and an unsigned number where a text is
  // a decimal number prefixed with "#".
  void SendFields(uint32_t id, uint64_t sender, const QStringList& fields) {
    C_KWCommand message(id);
    message.SetSenderID(sender);
    for (const QString& f : fields) {
      if (f.startsWith('#')) message.AddULong32(f.mid(1).toUInt());
      else message.AddString(f);
    }
    switch_.Send(&message);
  }
  // The reply to a request: its id, the request's sender id, one bool.
  bool Answer(uint32_t id, uint64_t sender) {
    auto reply = inbox_.Next();
    EXPECT_TRUE(reply) << "no reply " << id;
    if (!reply) return false;
    EXPECT_EQ(reply->GetCommandID(), id);
    EXPECT_EQ(reply->GetSenderID(), sender);
    EXPECT_EQ(reply->GetFieldCount(), 1u);
    bool value = false;
    EXPECT_TRUE(reply->GetBool(0, value));
    return value;
  }
  int ExitCode(QProcess& process) {
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << process.readAllStandardError().toStdString();
    return static_cast<int8_t>(process.exitCode());
  }
  void SetCancel(const char* value) {
    plat::RegKey key;
    const QString path = QString(GetParam().cancelKeyHead) + "Hoardline\\" + GetParam().program + "\\KWMailAgent";
    plat::RegKey::Create(plat::RegRoot::CurrentUser, path.toStdString(), plat::kKeyAllAccess, key);
    key.SetValue("cancel", plat::kRegSz, value, strlen(value));
  }

  QString install_, program_, out_, oe_;
  C_KWCommandSwitch switch_;
  CommandInbox inbox_;
  C_KWConnectPipe pipe_;
  C_KWConnectToSwitch link_{&pipe_};
  std::unique_ptr<C_KWConnectConfigPipe> config_;
  QProcess agent_;
};

TEST_P(MailAgentProcess, AnswersTheFolderCommandsAndStops) {
  StartAgent(agent_);
  WaitForAlive();

  Send(15220, 1, {out_ + "tree"});
  EXPECT_TRUE(Answer(15221, 1));
  EXPECT_EQ(mailtest::ReadList(out_ + "tree"),
            QStringList({"2|Personal Folders|0", "3|Deleted Items|2", "4|Inbox|2", "5|Projects|4",
                         "6|Archive 2011|5", "5|Sent Items|2", "3|Archives|0", "4|2010|3", "5|2011|3"}));

  Send(15202, 2, {out_ + "pf"});
  EXPECT_TRUE(Answer(15203, 2));
  EXPECT_EQ(nvtest::ReadFile((out_ + "pf").toStdString()), "Personal Folders|#|Archives");
  Send(15200, 3, {"Inbox/Projects"});
  EXPECT_TRUE(Answer(15201, 3));
  Send(15200, 4, {"Personal Folders\\Nope"});
  EXPECT_FALSE(Answer(15201, 4));

  // Wrong field counts and ids without a row get no reply: the next answer is
  // the one to the alive command sent after them.
  Send(15220, 5, {out_ + "a", out_ + "b"});
  Send(15202, 6, {});
  Send(15200, 7, {});
  Send(15212, 8, {out_ + "x"});
  Send(15001, 9);
  auto next = inbox_.Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->GetCommandID(), 15002u);
  EXPECT_EQ(next->GetSenderID(), 9u);

  SetCancel("1");
  Send(15220, 10, {out_ + "cancelled"});
  EXPECT_FALSE(Answer(15221, 10));
  EXPECT_FALSE(QFile::exists(out_ + "cancelled"));
  SetCancel("0");

  Send(15000, 11);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// The message and contact commands as the backup client sends them.
TEST_P(MailAgentProcess, AnswersTheMessageAndContactCommands) {
  StartAgent(agent_);
  WaitForAlive();
  const QString store = mailtest::StoreRoot();

  SendFields(15222, 1, {"Personal Folders\\Inbox", out_ + "msgs"});
  EXPECT_TRUE(Answer(15223, 1));
  const QStringList msgs = mailtest::ReadList(out_ + "msgs");
  ASSERT_EQ(msgs.size(), 3);
  EXPECT_TRUE(msgs[0].startsWith("1|2011-03-04 05:06:07|Quarterly figures|Alice Martin|0|")) << msgs[0].toStdString();
  EXPECT_TRUE(msgs[2].startsWith("4|2011-03-08 18:00:00|a-b-c-d|reports@example.org|0|"));
  SendFields(15222, 2, {"Personal Folders\\Nope", out_ + "nope"});
  EXPECT_FALSE(Answer(15223, 2));
  SendFields(15222, 3, {"Personal Folders\\Inbox", out_ + "x", "extra"});
  EXPECT_FALSE(Answer(15223, 3));  // answered, unlike other commands with wrong fields

  SendFields(15224, 4, {"Personal Folders\\Inbox", "#2", out_ + "two.eml"});
  EXPECT_TRUE(Answer(15225, 4));
  EXPECT_EQ(nvtest::ReadFile((out_ + "two.eml").toStdString()),
            nvtest::ReadFile((store + "/1-personal/Inbox/0002.eml").toStdString()));
  SendFields(15224, 5, {"Personal Folders\\Inbox", "#3", out_ + "three.eml"});
  EXPECT_FALSE(Answer(15225, 5));

  SendFields(15226, 6, {out_ + "two.eml", "Archives\\2011"});
  EXPECT_TRUE(Answer(15227, 6));
  SendFields(15226, 7, {out_ + "two.eml", "Inbox\\Restored"});
  EXPECT_TRUE(Answer(15227, 7));
  SendFields(15222, 8, {"Personal Folders\\Inbox\\Restored", out_ + "restored"});
  EXPECT_TRUE(Answer(15223, 8));
  ASSERT_EQ(mailtest::ReadList(out_ + "restored").size(), 1);
  EXPECT_TRUE(mailtest::ReadList(out_ + "restored")[0].contains("|Claire Dubois|1|"));

  SendFields(15210, 9, {out_ + "contacts"});
  EXPECT_TRUE(Answer(15211, 9));
  EXPECT_EQ(mailtest::ReadList(out_ + "contacts").size(), 3);
  SendFields(15208, 10, {"#2", out_ + "claire.contact"});
  EXPECT_TRUE(Answer(15209, 10));
  SendFields(15206, 11, {out_ + "claire.contact"});
  EXPECT_TRUE(Answer(15207, 11));
  nvtest::WriteFile((out_ + "zoe.xml").toStdString(),
                    "<contact><fullname>5A6F65</fullname></contact>");
  SendFields(15204, 12, {out_ + "zoe.xml"});
  EXPECT_TRUE(Answer(15205, 12));
  SendFields(15210, 13, {out_ + "contacts"});
  EXPECT_TRUE(Answer(15211, 13));
  const QStringList contacts = mailtest::ReadList(out_ + "contacts");
  ASSERT_EQ(contacts.size(), 5);
  EXPECT_TRUE(contacts[3].startsWith("4|claire@example.org|claire.dubois@example.net||Dubois|Claire|"));
  EXPECT_TRUE(contacts[4].contains("|Zoe|"));

  // Wrong fields: dropped without a reply.
  SendFields(15226, 14, {out_ + "two.eml"});
  SendFields(15208, 15, {out_ + "a", out_ + "b"});
  SendFields(15210, 16, {});
  Send(15001, 17);
  auto next = inbox_.Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->GetCommandID(), 15002u);
  EXPECT_EQ(next->GetSenderID(), 17u);

  Send(15000, 18);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// The Outlook Express and Windows Mail commands as the backup client sends them.
TEST_P(MailAgentProcess, AnswersTheOutlookExpressCommands) {
  StartAgent(agent_);
  WaitForAlive();

  SendFields(15108, 1, {out_ + "root"});
  EXPECT_TRUE(Answer(15109, 1));
  EXPECT_EQ(mailtest::ReadList(out_ + "root"), QStringList({"Local Folders"}));
  SendFields(15100, 2, {out_ + "tree"});
  EXPECT_TRUE(Answer(15101, 2));
  EXPECT_EQ(mailtest::ReadList(out_ + "tree"),
            QStringList({"0|Local Folders|-2", "1|Inbox|0", "3000000000|A||B|1", "2|Sent Items|0",
                         "4|Deleted Items|0"}));

  SendFields(15102, 3, {"#1", out_ + "inbox"});
  EXPECT_TRUE(Answer(15103, 3));
  const QStringList inbox = mailtest::ReadList(out_ + "inbox");
  ASSERT_EQ(inbox.size(), 2);
  EXPECT_TRUE(inbox[0].startsWith("1|2009-01-02 03:04:05|x y z w|Bernard Leroy|0|"));
  EXPECT_TRUE(inbox[1].startsWith("-2147483648|2010-03-15 08:30:00|Big id|Lucie Moreau|1|"));
  SendFields(15102, 4, {"#77", out_ + "none"});
  EXPECT_FALSE(Answer(15103, 4));

  SendFields(15104, 5, {"#1", "#2147483648", out_ + "big.eml"});
  EXPECT_TRUE(Answer(15105, 5));
  EXPECT_EQ(nvtest::ReadFile((out_ + "big.eml").toStdString()),
            nvtest::ReadFile((oe_ + "/1-inbox/2147483648.eml").toStdString()));
  SendFields(15106, 6, {out_ + "big.eml", "#3000000000"});
  EXPECT_TRUE(Answer(15107, 6));
  SendFields(15102, 7, {"#3000000000", out_ + "projects"});
  EXPECT_TRUE(Answer(15103, 7));
  EXPECT_EQ(mailtest::ReadList(out_ + "projects").size(), 2);
  SendFields(15106, 8, {out_ + "missing.eml", "#2"});
  EXPECT_FALSE(Answer(15107, 8));

  // Other fields: dropped without a reply. A folder id sent signed is one.
  SendFields(15100, 9, {out_ + "a", out_ + "b"});
  SendFields(15102, 10, {out_ + "a"});
  C_KWCommand signedId(15102);
  signedId.SetSenderID(11);
  signedId.AddLong32(1);
  signedId.AddString(out_ + "signed");
  switch_.Send(&signedId);
  SendFields(15104, 12, {"#1", out_ + "a"});
  SendFields(15106, 13, {"#1", out_ + "a"});
  SendFields(15108, 14, {});
  Send(15001, 15);
  auto next = inbox_.Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->GetCommandID(), 15002u);
  EXPECT_EQ(next->GetSenderID(), 15u);
  EXPECT_FALSE(QFile::exists(out_ + "signed"));

  Send(15000, 16);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// The one-shot verbs as a person runs them: exit codes 1 and -1 (255 for the
// parent), the files they write.
TEST_P(MailAgentProcess, OneShotVerbsOnTheSampleStores) {
  struct Case {
    QStringList args;
    int code;
  } cases[] = {
      {{"LF", out_ + "lf"}, 1},
      {{"l", "3000000000", out_ + "l"}, 1},
      {{"S", "1", "2147483648", out_ + "s.eml"}, 1},
      {{"OFL", out_ + "ofl"}, 1},
      {{"OLM", "Personal Folders\\Inbox", out_ + "olm"}, 1},
      {{"OSM", "Personal Folders\\Inbox", "1", out_ + "osm.eml"}, 1},
      {{"B"}, -1},
      {{"S", "1", "99", out_ + "none.eml"}, -1},
      {{"OFE", "a", "b"}, -1},
  };
  for (const Case& c : cases) {
    QProcess run;
    StartAgent(run, c.args);
    EXPECT_EQ(ExitCode(run), c.code) << c.args.join(' ').toStdString();
  }
  EXPECT_EQ(mailtest::ReadList(out_ + "lf").size(), 5);
  EXPECT_EQ(mailtest::ReadList(out_ + "l").size(), 1);
  EXPECT_EQ(nvtest::ReadFile((out_ + "s.eml").toStdString()),
            nvtest::ReadFile((oe_ + "/1-inbox/2147483648.eml").toStdString()));
  EXPECT_EQ(mailtest::ReadList(out_ + "olm").size(), 3);
  EXPECT_EQ(nvtest::ReadFile((out_ + "osm.eml").toStdString()),
            nvtest::ReadFile((mailtest::StoreRoot() + "/1-personal/Inbox/0001.eml").toStdString()));
}

// A FIFO or a link at a folder's ".folder" or at a message's name is no
// file of the store: the verb ends at once, failed, with a line that names
// it (where the verb's own words say why), and nothing is read through the
// link nor written over it.
TEST_P(MailAgentProcess, AStoreFileThatIsNoFileEndsTheVerbWithItsLine) {
  const std::string secret = (out_ + "secret").toStdString();
  nvtest::WriteFile(secret, "Password=hunter2\n");
  nvtest::WriteFile((out_ + "in.eml").toStdString(), "Subject: restored\r\n\r\nbody\r\n");
  nvtest::WriteFile((out_ + "zoe.xml").toStdString(),
                    "<contact><fullname>5A6F65</fullname></contact>");
  const struct {
    const char* store;  // "oe" or "outlook"
    const char* file;   // below the store's root
    bool fifo;          // else a link to the secret
    QStringList args;
    const char* verb;  // the line's verb; null where the verb's line is another's
    // Whether the verb's line may say more between its head and the file.
    bool saysMore = false;
    // OLM and OSM end with 0 where the Inbox they start from cannot be had.
    int code = -1;
  } rows[] = {
      {"oe", "2-sent/.folder", true, {"LF", out_ + "lf"}, "LF"},
      {"oe", "2-sent/.folder", false, {"LF", out_ + "lf"}, "LF"},
      {"oe", "1-inbox/0001.eml", false, {"L", "1", out_ + "l"}, "L"},
      {"oe", "2-sent/.folder", false, {"L", "2", out_ + "l2"}, "L"},
      {"oe", "2-sent/.folder", true, {"S", "2", "1", out_ + "s.eml"}, "S"},
      {"outlook", "1-personal/Inbox/0002.eml", true, {"OLM", "Personal Folders\\Inbox", out_ + "olm"}, "OLM"},
      {"outlook", "1-personal/Inbox/.folder", false, {"OFL", out_ + "ofl"}, "OFL"},
      {"outlook", "1-personal/Inbox/0002.eml", false, {"OSM", "Personal Folders\\Inbox", "2", out_ + "osm.eml"},
       nullptr},
      // The default folders are found by their ".folder": a verb that looks
      // one up ends at the one that cannot be read.
      {"outlook", "1-personal/Inbox/.folder", true,
       {"OLM", "Personal Folders\\Sent Items", out_ + "olm"}, "OLM", true, 0},
      {"outlook", "1-personal/Inbox/.folder", true,
       {"ORM", out_ + "in.eml", "Personal Folders\\Inbox"}, "ORM", true},
      {"outlook", "1-personal/Contacts/.folder", true, {"OLC", out_ + "olc"}, "OLC", true},
      {"outlook", "1-personal/Contacts/.folder", true, {"ORUCX", out_ + "zoe.xml"}, "ORUCX", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.join(' ').toStdString() + " over " + (row.fifo ? "a FIFO at " : "a link at ") + row.file);
    const QString root = QString(row.store) == "oe" ? mailtest::InstallSampleOEStore() : mailtest::InstallSampleStore();
    const std::string at = (root + "/" + row.file).toStdString();
    ::unlink(at.c_str());
    ASSERT_EQ(row.fifo ? ::mkfifo(at.c_str(), 0600) : ::symlink(secret.c_str(), at.c_str()), 0);
    QProcess run;
    StartAgent(run, row.args);
    EXPECT_EQ(ExitCode(run), row.code);
    const std::string err = run.readAllStandardError().toStdString();
    if (row.verb && row.saysMore) {
      EXPECT_TRUE(mailtest::SaysFailed(err, row.verb, at, row.fifo ? "is a FIFO" : "is a link"))
          << err;
    } else if (row.verb) {
      EXPECT_NE(err.find(std::string(row.verb) + " failed: " + at + " is " + (row.fifo ? "a FIFO" : "a link")),
                std::string::npos)
          << err;
    }
    EXPECT_EQ(nvtest::ReadFile(secret), "Password=hunter2\n");
    EXPECT_FALSE(QFileInfo::exists(out_ + "osm.eml"));
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(row.fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
  }
}

// The resident agent's message list of a folder of nobody's store that is
// nobody's link to a third user's folder it could not write (the rule
// refuses the link) answers false, never an empty list; the agent goes on
// answering.
TEST_P(MailAgentProcess, TheListOfAFolderReachedThroughARefusedLinkAnswersFalse) {
  NVTEST_NEEDS_ROOT();
  const mailtest::NobodysStores stores;
  ASSERT_TRUE(stores.ok);
  const std::string theirs = mailtest::ThirdUsersFolder(
      "folder", 0755, std::string(NV_SAMPLES_DIR) + "/mailstore/1-personal/Deleted Items");
  ASSERT_FALSE(theirs.empty());
  ASSERT_TRUE(
      mailtest::NobodysLinkInPlaceOf(stores.outlook + "/1-personal/Inbox/Projects", theirs));
  StartAgent(agent_);
  WaitForAlive();
  SendFields(15222, 1, {"Personal Folders\\Inbox\\Projects", out_ + "projects"});
  EXPECT_FALSE(Answer(15223, 1));
  SendFields(15222, 2, {"Personal Folders\\Inbox", out_ + "inbox"});
  EXPECT_TRUE(Answer(15223, 2));
  Send(15000, 3);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// Folder names beyond Latin-1 reach every verb and command whole: the files go
// into the folder named, and no other folder appears beside it.
TEST_P(MailAgentProcess, FolderNamesKeepTheirExactCharacters) {
  const QStringList names = {"plain", "a b", QString::fromUtf8("été"), QString::fromUtf8("日本"),
                             QString::fromUtf8("\xF0\x9F\x93\xAC")};
  const QByteArray message = QByteArray::fromStdString(
      nvtest::ReadFile((mailtest::StoreRoot() + "/1-personal/Inbox/0001.eml").toStdString()));
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const QString dir = out_ + name + "/";
    ASSERT_TRUE(QDir().mkpath(dir));
    const QStringList runs[] = {{"OFL", dir + "ofl"},
                                {"OLM", "Personal Folders\\Inbox", dir + "olm"},
                                {"OSM", "Personal Folders\\Inbox", "1", dir + "osm.eml"},
                                {"OSUC", "2", dir + "osuc.contact"}};
    for (const QStringList& args : runs) {
      QProcess run;
      StartAgent(run, args);
      EXPECT_EQ(ExitCode(run), 1) << args.first().toStdString();
    }
  }
  StartAgent(agent_);
  WaitForAlive();
  uint64_t sender = 1;
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const QString dir = out_ + name + "/";
    SendFields(15224, sender, {"Personal Folders\\Inbox", "#1", dir + "resident.eml"});
    EXPECT_TRUE(Answer(15225, sender++));
    SendFields(15208, sender, {"#2", dir + "resident.contact"});
    EXPECT_TRUE(Answer(15209, sender++));
    for (const char* file : {"ofl", "olm", "osm.eml", "osuc.contact", "resident.eml", "resident.contact"})
      EXPECT_TRUE(QFile::exists(dir + file)) << file;
    EXPECT_EQ(nvtest::ReadFile((dir + "osm.eml").toStdString()), message.toStdString());
    EXPECT_EQ(nvtest::ReadFile((dir + "resident.eml").toStdString()), message.toStdString());
    EXPECT_EQ(nvtest::ReadFile((dir + "resident.contact").toStdString()),
              nvtest::ReadFile((dir + "osuc.contact").toStdString()));
  }
  QStringList folders = QDir(out_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  QStringList expected = names;
  folders.sort();
  expected.sort();
  EXPECT_EQ(folders, expected);
  Send(15000, sender);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// A stop right behind a burst of commands: every answer still goes out first.
TEST_P(MailAgentProcess, AnswersQueuedBeforeTheStopAreAllSent) {
  StartAgent(agent_);
  WaitForAlive();
  for (int i = 0; i < 200; ++i) Send(15200, 100 + i, {"Inbox"});
  Send(15000, 1);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Answer(15201, 100 + i)) << i;
  EXPECT_EQ(ExitCode(agent_), 0);
}

TEST_P(MailAgentProcess, EndsItselfAfter500Commands) {
  StartAgent(agent_);
  WaitForAlive();
  // Counted on receipt even when dropped: 15220 with two fields; never
  // counted: 15001 and 15202.
  Send(15220, 1, {"a", "b"});
  Send(15202, 2, {out_ + "pf"});
  EXPECT_TRUE(Answer(15203, 2));
  for (int i = 2; i <= 500; ++i) Send(15200, 1000 + i, {"Inbox"});
  for (int i = 2; i <= 500; ++i) ASSERT_TRUE(Answer(15201, 1000 + i)) << i;
  auto notice = inbox_.Next();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->GetCommandID(), 14999u);
  EXPECT_EQ(notice->GetSenderID(), 0u);
  bool value = false;
  EXPECT_TRUE(notice->GetBool(0, value) && value);
  // Releasing Outlook after COM would abort the agent; it ends cleanly.
  EXPECT_EQ(ExitCode(agent_), 0);
}

TEST_P(MailAgentProcess, LostLinkEndsTheAgent) {
  // The link is lost when the client's process ends: the client here is the
  // toolkit's pipe peer program, killed once the link is ready.
  switch_.RemoveConnect(&pipe_);
  pipe_.Shut();
  const QString report = out_ + "peer.txt";
  QProcess peer;
  peer.start(QString(NV_BIN_DIR) + "/kw_pipe_peer",
             {"server", "KWMAILAGENTHoardline" + QString::fromStdString(plat::GetWindowsUserName()), report});
  ASSERT_TRUE(peer.waitForStarted(5000));
  StartAgent(agent_);
  ASSERT_TRUE(nvtest::WaitFor(
      [&] { return QString::fromStdString(nvtest::ReadFile(report.toStdString())).contains("state 0"); }));
  peer.kill();
  peer.waitForFinished(5000);
  EXPECT_EQ(ExitCode(agent_), 0);
}

TEST_P(MailAgentProcess, DisconnectByTheClientEndsTheAgent) {
  StartAgent(agent_);
  WaitForAlive();
  // The client closes the link with a disconnect packet the agent did not ask for.
  C_KWPipeClientServer writer;
  writer.SetPipeName(QStringLiteral("KWDISCONNECTER"));
  ASSERT_GE(writer.Request(pipe_.GetPeerPipeName(), C_KWConnectPipe::BuildControlPacket(true)), 0);
  EXPECT_EQ(ExitCode(agent_), 0);
}

TEST_P(MailAgentProcess, SecondAgentLeavesAtOnce) {
  StartAgent(agent_);
  WaitForAlive();
  QProcess second;
  StartAgent(second);
  EXPECT_EQ(ExitCode(second), -1);
  Send(15001, 5);
  auto reply = inbox_.Next();
  ASSERT_TRUE(reply);  // the first one still answers
  EXPECT_EQ(reply->GetSenderID(), 5u);
  Send(15000, 6);
  EXPECT_EQ(ExitCode(agent_), 0);
}

TEST_P(MailAgentProcess, OneShotAndArgumentErrors) {
  // Refused runs end with -1 and say in one line on standard error what the
  // program expected.
  struct Case {
    QStringList args;
    const char* said;
  } cases[] = {
      {{}, "KWMailAgent: no arguments, exiting (give WAIT_FOR_COMMAND, or a one-shot verb with its arguments)\n"},
      {{"help"}, "KWMailAgent: unknown verb \"help\"; expected WAIT_FOR_COMMAND or one of OFE "},
      {{"NOSUCHVERB", "x"}, "KWMailAgent: unknown verb \"NOSUCHVERB\""},
      {{"OSM", "Inbox"}, "KWMailAgent: OSM expects 3 arguments (folder path, message index, message file), 1 given\n"},
      {{"occc", "x"}, "KWMailAgent: OCCC expects no argument, 1 given\n"},
      {{"L", "1"}, "KWMailAgent: L expects 2 arguments (folder id, list file), 1 given\n"},
      // A folder id that is no number names no folder, as an unknown one does.
      {{"L", "abc", out_ + "abc"}, "KWMailAgent: a store id is a number, not \"abc\"\n"},
      // A verb that ran and failed gives the reason its operation logged, or
      // names the folder it did not find.
      {{"L", "77", out_ + "77"},
       "KWMailAgent: L failed: Impossible d'établir la liste des message Outlook Express, Folder ID: 77; "
       "nothing was written; details in the scrambled log "},
      // An index past the end names the index and how many there are, where the
      // operation's logged error speaks of a count it could not retrieve, or of nothing.
      {{"OSM", "Personal Folders\\Inbox", "99", out_ + "99.eml"},
       "KWMailAgent: OSM failed: no message 99: the folder holds 4 messages; "
       "nothing was written; details in the scrambled log "},
      {{"OSUC", "99", out_ + "99.contact"},
       "KWMailAgent: OSUC failed: no contact 99: the contacts folder holds 3 contacts; "
       "nothing was written; details in the scrambled log "},
      // An index that is no number, or names no item, is said as the user gave it.
      {{"OSUC", "-1", out_ + "m1.contact"},
       "KWMailAgent: OSUC failed: the contact index \"-1\" is not valid: contacts are numbered from 1; "
       "nothing was written; details in the scrambled log "},
      {{"OSUC", "abc", out_ + "abc.contact"},
       "KWMailAgent: OSUC failed: the contact index \"abc\" is not a number; nothing was written; "},
      {{"OSM", "Personal Folders\\Inbox", "x", out_ + "x.eml"},
       "KWMailAgent: OSM failed: the message index \"x\" is not a number; nothing was written; "},
      {{"OLM", "Personal Folders\\Nowhere", out_ + "nowhere.lst"},
       "KWMailAgent: OLM failed: the folder \"Personal Folders\\Nowhere\" was not found; nothing was written"},
      {{"S", "1", "999", out_ + "999.eml"},
       "KWMailAgent: S failed: Impossible de sauvegarder le message Outlook Express, Folder ID: 1 "
       "Message ID: 999: no such message; nothing was written"},
      {{"OFE", "Inbox/Nowhere"}, "KWMailAgent: OFE failed: the folder \"Inbox/Nowhere\" was not found; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess run;
    StartAgent(run, c.args);
    EXPECT_EQ(ExitCode(run), -1);
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    const QString said = QString::fromUtf8(c.said);
    EXPECT_EQ(err.left(said.size()), said) << err.toStdString();
    EXPECT_LE(err.count('\n'), 1) << err.toStdString();
  }
  EXPECT_FALSE(QFile::exists(out_ + "abc"));
  EXPECT_FALSE(QFile::exists(out_ + "77"));
  EXPECT_FALSE(QFile::exists(out_ + "77.idx"));
  EXPECT_FALSE(QFile::exists(out_ + "99.eml"));
  EXPECT_FALSE(QFile::exists(out_ + "99.contact"));
  EXPECT_FALSE(QFile::exists(out_ + "999.eml"));
  for (const char* name : {"m1.contact", "abc.contact", "x.eml"}) EXPECT_FALSE(QFile::exists(out_ + name)) << name;
  EXPECT_FALSE(QFile::exists(out_ + "nowhere.lst"));
  // COM that cannot start ends the agent before it links.
  QProcess noCom;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("NV_AX_FAULTS", "COM:CoInitialize");
  noCom.setProcessEnvironment(env);
  StartAgent(noCom, {"wait_for_command"});
  EXPECT_EQ(ExitCode(noCom), -1);
}

// A message or contact verb whose safe item cannot be named for want of its
// entries in CoreConf.ini names the entries and the file, beside the log's
// own line.
TEST_P(MailAgentProcess, AVerbWithoutItsRedemptionEntriesNamesThem) {
  nvtest::WriteFile((install_ + "CoreConf.ini").toStdString(),
                    QStringLiteral(R"([{"name":"APP_NAME","value":"%1","description":""},
                        {"name":"CLIENT_NAME","value":"Hoardline","description":""}])")
                        .arg(GetParam().program)
                        .toStdString());
  const QString entry = QString(GetParam().program) == "KWMailAgent" ? "REDEMPTION_32_DLL" : "REDEMPTION_64_DLL";
  for (const QStringList& args : {QStringList{"OLM", "Personal Folders\\Inbox", out_ + "olm.lst"},
                                  QStringList{"OLC", out_ + "olc.lst"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    QProcess run;
    StartAgent(run, args);
    EXPECT_EQ(ExitCode(run), -1);
    const QString said = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_TRUE(said.contains(args[0] + " failed: the Redemption safe item cannot be named: " + install_ +
                              "CoreConf.ini has no " + entry + " entry and no REDEMPTION_CLASSPREFIX entry"))
        << said.toStdString();
    EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
  }
}

// The agent may run as root while the files of its verbs are named by another
// user: that user's link is followed only to what the user owns. A refused
// path fails the verb and nothing is written or read there; the user's link
// to a folder of its own, and root's own link, are followed as ever.
TEST_P(MailAgentProcess, VerbFilesFollowOnlyLinksTheirOwnersMayFollow) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  const QString rootOnly = QString::fromStdString(at.rootOnly);
  auto run = [&](QStringList args) {
    QProcess process;
    StartAgent(process, args);
    return ExitCode(process);
  };
  // Root's files, which the restoring verbs must not take in, and one that a
  // link under an output's own name leads to, which must stay as it is.
  ASSERT_EQ(run({"OSUC", "1", out_ + "alice.contact"}), 1);
  const QString xml = out_ + "contact.xml";
  nvtest::WriteFile(xml.toStdString(), "<?xml version=\"1.0\"?><contact><mail1>616263</mail1><name>5a6564</name></contact>");
  for (const QString& folder : {rootOnly, QString::fromStdString(at.own)}) {
    ASSERT_TRUE(QFile::copy(oe_ + "/1-inbox/0001.eml", folder + "/in.eml"));
    ASSERT_TRUE(QFile::copy(out_ + "alice.contact", folder + "/in.contact"));
    ASSERT_TRUE(QFile::copy(xml, folder + "/in.xml"));
  }
  nvtest::WriteFile(at.rootOnly + "/kept", "root's own");
  for (const char* name : {"in.eml", "in.contact", "in.xml", "kept"})
    ASSERT_TRUE(nvtest::LinkAsNobody(at.rootOnly + "/" + name, at.home + "/their-" + name));

  // Each verb with the file it writes or reads last, where "@" stands.
  const QStringList verbs[] = {
      {"OPFN", "@"},
      {"OLC", "@"},
      {"OFL", "@"},
      {"OSUC", "1", "@"},
      {"OLM", "Personal Folders\\Inbox", "@"},
      {"OSM", "Personal Folders\\Inbox", "1", "@"},
      {"B", "@"},
      {"S", "1", "2147483648", "@"},
      {"L", "3000000000", "@"},
      {"LF", "@"},
      {"R", "2", "@in.eml"},
      {"ORM", "@in.eml", "Personal Folders\\Inbox\\Restored"},
      {"ORUCX", "@in.xml"},
      {"ORUCT", "@in.contact"},
  };
  auto with = [](QStringList args, const QString& folder, const QString& verbName) {
    for (QString& a : args) {
      if (!a.startsWith('@')) continue;
      a = a == "@" ? folder + "/" + verbName.toLower() + ".out" : folder + "/" + a.mid(1);
    }
    return args;
  };
  auto reads = [](const QStringList& args) { return args.join(' ').contains("@in."); };
  // The user's own link under the file's name, to root's file.
  auto leafLinked = [&](QStringList args) {
    for (QString& a : args)
      if (a.startsWith('@')) a = QString::fromStdString(at.home) + "/their-" + (a == "@" ? "kept" : a.mid(1));
    return args;
  };
  // Each refusal says the one rule that applies, and what to do, in the
  // same words for a file read and one written, under the name or on the way.
  const QString advice = "): name the file itself, by a path through no such link";
  const QString outOfReach = "another user's link to a place that user could not reach and write" + advice;
  const QString inOpenFolder = "another user's link in a folder others may write" + advice;
  for (const QStringList& verb : verbs) {
    // Through another user's link to root's folder, in its folder or in a
    // sticky one, and through its link under the file's own name.
    const struct {
      QStringList args;
      QString said;
      QString notSaid;
    } ways[] = {{with(verb, QString::fromStdString(at.planted), verb[0]), outOfReach, inOpenFolder},
                {with(verb, QString::fromStdString(at.plantedSticky), verb[0]), inOpenFolder, outOfReach},
                {leafLinked(verb), outOfReach, inOpenFolder}};
    for (const auto& way : ways) {
      SCOPED_TRACE(way.args.join(' ').toStdString());
      QProcess process;
      StartAgent(process, way.args);
      EXPECT_EQ(ExitCode(process), -1);
      const QString said = QString::fromLocal8Bit(process.readAllStandardError());
      EXPECT_TRUE(said.contains(way.said)) << said.toStdString();
      EXPECT_FALSE(said.contains(way.notSaid)) << said.toStdString();
    }
  }
  std::vector<std::string> after = at.RootOnlyContent();
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::string>{"in.contact", "in.eml", "in.xml", "kept"}));
  EXPECT_EQ(nvtest::ReadFile(at.rootOnly + "/kept"), "root's own");

  // The user's link to its own folder, and root's own link.
  for (const std::string& folder : {at.theirOwn, at.rootsLink}) {
    for (const QStringList& verb : verbs) {
      const QStringList args = with(verb, QString::fromStdString(folder), verb[0]);
      SCOPED_TRACE(args.join(' ').toStdString());
      EXPECT_EQ(run(args), 1);
      if (!reads(verb)) {
        EXPECT_TRUE(QFile::exists(QString::fromStdString(folder) + "/" + verb[0].toLower() + ".out"));
      }
    }
  }
}

// The resident commands name their files the same way, and take them by the
// same rule: a refused path is answered false and nothing is written or read
// there; the user's link to its own folder and root's own link still work.
TEST_P(MailAgentProcess, CommandFilesFollowOnlyLinksTheirOwnersMayFollow) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  StartAgent(agent_);
  WaitForAlive();
  uint64_t sender = 0;
  auto ask = [&](uint32_t id, const QStringList& fields) {
    SendFields(id, ++sender, fields);
    return Answer(id + 1, sender);
  };
  ASSERT_TRUE(ask(15208, {"#1", out_ + "alice.contact"}));
  nvtest::WriteFile((out_ + "contact.xml").toStdString(), "<contact><fullname>5A6F65</fullname></contact>");
  for (const std::string& folder : {at.rootOnly, at.own}) {
    const QString to = QString::fromStdString(folder);
    ASSERT_TRUE(QFile::copy(oe_ + "/1-inbox/0001.eml", to + "/in.eml"));
    ASSERT_TRUE(QFile::copy(out_ + "alice.contact", to + "/in.contact"));
    ASSERT_TRUE(QFile::copy(out_ + "contact.xml", to + "/in.xml"));
  }
  nvtest::WriteFile(at.rootOnly + "/kept", "root's own");
  for (const char* name : {"in.eml", "in.contact", "in.xml", "kept"})
    ASSERT_TRUE(nvtest::LinkAsNobody(at.rootOnly + "/" + name, at.home + "/their-" + name));

  // Each command with its fields; "@" stands for the file it writes, "@in."
  // for the one it reads.
  const struct {
    uint32_t id;
    QStringList fields;
  } commands[] = {
      {15202, {"@"}},
      {15220, {"@"}},
      {15222, {"Personal Folders\\Inbox", "@"}},
      {15224, {"Personal Folders\\Inbox", "#1", "@"}},
      {15208, {"#1", "@"}},
      {15210, {"@"}},
      {15108, {"@"}},
      {15100, {"@"}},
      {15102, {"#1", "@"}},
      {15104, {"#1", "#2147483648", "@"}},
      {15226, {"@in.eml", "Inbox\\Restored"}},
      {15204, {"@in.xml"}},
      {15206, {"@in.contact"}},
      {15106, {"@in.eml", "#2"}},
  };
  auto with = [](QStringList fields, const QString& folder, uint32_t id, bool leafLink) {
    for (QString& f : fields) {
      if (!f.startsWith('@')) continue;
      const QString name = f == "@" ? (leafLink ? "kept" : QString::number(id) + ".out") : f.mid(1);
      f = folder + (leafLink ? "/their-" : "/") + name;
    }
    return fields;
  };
  for (const auto& c : commands) {
    for (const QStringList& fields : {with(c.fields, QString::fromStdString(at.planted), c.id, false),
                                      with(c.fields, QString::fromStdString(at.plantedSticky), c.id, false),
                                      with(c.fields, QString::fromStdString(at.home), c.id, true)}) {
      SCOPED_TRACE(std::to_string(c.id) + " " + fields.join(' ').toStdString());
      EXPECT_FALSE(ask(c.id, fields));
    }
  }
  std::vector<std::string> after = at.RootOnlyContent();
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::string>{"in.contact", "in.eml", "in.xml", "kept"}));
  EXPECT_EQ(nvtest::ReadFile(at.rootOnly + "/kept"), "root's own");

  for (const std::string& folder : {at.theirOwn, at.rootsLink}) {
    for (const auto& c : commands) {
      const QStringList fields = with(c.fields, QString::fromStdString(folder), c.id, false);
      SCOPED_TRACE(std::to_string(c.id) + " " + fields.join(' ').toStdString());
      EXPECT_TRUE(ask(c.id, fields));
      if (!fields.join(' ').contains("/in.")) {
        EXPECT_TRUE(QFile::exists(QString::fromStdString(folder) + "/" + QString::number(c.id) + ".out"));
      }
    }
  }
  // A list's missing folders are made, as ever, but not through their link.
  EXPECT_TRUE(ask(15100, {QString::fromStdString(at.theirOwn) + "/new/tree"}));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(at.own) + "/new/tree"));
  EXPECT_FALSE(ask(15100, {QString::fromStdString(at.planted) + "/new/tree"}));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(at.rootOnly) + "/new"));
  Send(15000, ++sender);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// A list as a client reads it: its entries, then why it could not be read
// whole, if it could not.
QStringList ListEntries(const QString& path) {
  QStringList read;
  QString why;
  if (!StringFile::ReadEntries(path, [&](const QString& e) { read << e; }, &why)) read << "unreadable: " + why;
  return read;
}
QStringList ListEntries(const std::string& path) { return ListEntries(QString::fromStdString(path)); }

// A list an earlier run left under a name.
void WriteList(const QString& path, const QStringList& lines) {
  StringFile list(path, true, false, true);
  for (const QString& line : lines) list.Add(line);
}

// What each verb leaves on disk, whatever stood under its names before, in
// success, failure and cancel alike: the bytes its operation's steps leave,
// and never a file made, replaced or removed through another user's link.
TEST_P(MailAgentProcess, EachVerbLeavesWhatItsOperationLeaves) {
  const QStringList tree = {"0|Local Folders|-2", "1|Inbox|0", "3000000000|A||B|1", "2|Sent Items|0", "4|Deleted Items|0"};
  nvtest::WriteFile((out_ + "a-file").toStdString(), "x");
  struct Row {
    const char* what;
    QStringList args;
    std::function<void()> before;
    const char* faults;
    bool cancel;
    int code;
    std::function<void(const QString& said)> after;
  };
  const Row rows[] = {
      {"a result file with content is looked at and kept", {"OPFN", out_ + "pf"},
       [&] { nvtest::WriteFile((out_ + "pf").toStdString(), "kept"); }, nullptr, false, 1,
       [&](const QString&) { EXPECT_EQ(nvtest::ReadFile((out_ + "pf").toStdString()), "kept"); }},
      {"an empty result file is written", {"OPFN", out_ + "pf0"},
       [&] { nvtest::WriteFile((out_ + "pf0").toStdString(), ""); }, nullptr, false, 1,
       [&](const QString&) { EXPECT_EQ(nvtest::ReadFile((out_ + "pf0").toStdString()), "Personal Folders|#|Archives"); }},
      {"a root-name list with its index answers at once", {"B", out_ + "root"},
       [&] { WriteList(out_ + "root", {"Earlier root"}); }, nullptr, false, 1,
       [&](const QString&) { EXPECT_EQ(ListEntries(out_ + "root"), QStringList({"Earlier root"})); }},
      {"a cancelled contact list stays, empty, with a valid index", {"OLC", out_ + "olc"},
       [&] { WriteList(out_ + "olc", {"1|earlier"}); }, nullptr, true, -1,
       [&](const QString& said) {
         EXPECT_EQ(ListEntries(out_ + "olc"), QStringList());
         EXPECT_TRUE(said.contains(out_ + "olc is left as the operation stopped")) << said.toStdString();
       }},
      {"a tree whose store fails is left without a record", {"LF", out_ + "lf"},
       [&] { WriteList(out_ + "lf", {"0|Earlier|-2"}); }, "StoreNamespace:new", false, -1,
       [&](const QString&) { EXPECT_EQ(ListEntries(out_ + "lf"), QStringList()); }},
      {"a tree whose folder is a file fails naming the caller's path", {"LF", out_ + "a-file/lf"}, [] {}, nullptr,
       false, -1, [&](const QString& said) { EXPECT_TRUE(said.contains(out_ + "a-file/lf")) << said.toStdString(); }},
      {"a cancelled message list at its start makes no file", {"L", "1", out_ + "l"}, [] {}, nullptr, true, -1,
       [&](const QString&) { EXPECT_FALSE(QFile::exists(out_ + "l")); }},
      {"a failed message save leaves an earlier file as it was", {"S", "1", "999", out_ + "s.eml"},
       [&] { nvtest::WriteFile((out_ + "s.eml").toStdString(), "earlier"); }, nullptr, false, -1,
       [&](const QString&) { EXPECT_EQ(nvtest::ReadFile((out_ + "s.eml").toStdString()), "earlier"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.before();
    if (row.cancel) SetCancel("1");
    QProcess run;
    if (row.faults) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("NV_AX_FAULTS", row.faults);
      run.setProcessEnvironment(env);
    }
    StartAgent(run, row.args);
    EXPECT_EQ(ExitCode(run), row.code);
    if (row.cancel) SetCancel("0");
    const QString said = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_FALSE(said.contains("/proc/self/fd")) << said.toStdString();
    row.after(said);
  }
}

// The resident commands leave the same: they run the same operations on the
// caller's own folder.
TEST_P(MailAgentProcess, EachCommandLeavesWhatItsOperationLeaves) {
  StartAgent(agent_);
  WaitForAlive();
  nvtest::WriteFile((out_ + "pf").toStdString(), "kept");
  Send(15202, 1, {out_ + "pf"});
  EXPECT_TRUE(Answer(15203, 1));
  EXPECT_EQ(nvtest::ReadFile((out_ + "pf").toStdString()), "kept");
  WriteList(out_ + "root", {"Earlier root"});
  SendFields(15108, 2, {out_ + "root"});
  EXPECT_TRUE(Answer(15109, 2));
  EXPECT_EQ(ListEntries(out_ + "root"), QStringList({"Earlier root"}));
  WriteList(out_ + "contacts", {"1|earlier"});
  SetCancel("1");
  SendFields(15210, 3, {out_ + "contacts"});
  EXPECT_FALSE(Answer(15211, 3));
  SetCancel("0");
  EXPECT_EQ(ListEntries(out_ + "contacts"), QStringList());
  Send(15000, 4);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// Whether a line a person reads names internals: a function, a pointer, a
// bare error number or a descriptor's path.
bool NamesInternals(const QString& line) {
  static const QRegularExpression internals(QStringLiteral("::|this [0-9]|\\b[0-9]+ / [0-9]+\\b|/proc/self/fd|\\(\\)"));
  return line.contains(internals);
}

// The entries of a folder, by name.
QStringList EntriesOf(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A list or a file that a verb or a command cannot write, whatever stands in
// its way, fails it: -1 and one line naming the path and the reason in words
// for a verb, false for a command, and nothing left behind. A verb refused at
// once does not wait: no wait mends a refusal.
TEST_P(MailAgentProcess, OutputsThatCannotBeWrittenFailNamingThePathAndWhy) {
  NVTEST_NEEDS_ROOT();
  // The second user passes through the case's folders and reads its stores;
  // its own folder holds its log and its registry.
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string theirHome = nvtest::PlatRoot() + "/home/" + std::to_string(nvtest::kNobodyUid);
  ::mkdir((nvtest::PlatRoot() + "/home").c_str(), 0755);
  ::mkdir(theirHome.c_str(), 0700);
  ASSERT_EQ(::chown(theirHome.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  ::mkdir((nvtest::PlatRoot() + "/registry").c_str(), 0755);
  ASSERT_EQ(::chmod((nvtest::PlatRoot() + "/registry").c_str(), 01777), 0);
  const std::string registry = install_.toStdString() + "store.reg";
  QString outlook = mailtest::StoreRoot();
  nvtest::WriteFile(registry, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Norvane\\MailStore]\n"
                              "\"OERoot\"=\"" + oe_.toStdString() + "\"\n\"Root\"=\"" + outlook.toStdString() + "\"\n");
  std::string imported;
  ASSERT_EQ(nvtest::RunProgramStderr("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                                          std::string(NV_BIN_DIR) + "/plat-reg", "import", registry},
                                     &imported),
            0)
      << imported;

  // Each verb with the file it writes last ("@"), whether that is a list.
  const struct {
    QStringList args;
    bool list;
  } verbs[] = {
      {{"LF", "@"}, true},
      {{"L", "1", "@"}, true},
      {{"B", "@"}, true},
      {{"OFL", "@"}, true},
      {{"OLC", "@"}, true},
      {{"OLM", "Personal Folders\\Inbox", "@"}, true},
      {{"OPFN", "@"}, false},
      {{"S", "1", "2147483648", "@"}, false},
      {{"OSM", "Personal Folders\\Inbox", "1", "@"}, false},
      {{"OSUC", "1", "@"}, false},
  };
  // What stands in the way: as whom the verb runs, what is made at the name
  // before, and the reason the line gives.
  enum class Way {
    ReadOnlyFolder,
    FifoAtName,
    FifoAtIndex,
    ProcFolder,
    FolderAtName,
    FolderAtIndex
  };
  for (const Way way : {Way::ReadOnlyFolder, Way::FifoAtName, Way::FifoAtIndex, Way::ProcFolder,
                        Way::FolderAtName, Way::FolderAtIndex}) {
    for (const auto& verb : verbs) {
      // The files OPFN and S make themselves say why under /proc too.
      const bool makesItsFile = verb.args[0] == "OPFN" || verb.args[0] == "S";
      // A folder at its name stands in the way of every verb's file.
      const bool anyVerb = way == Way::ReadOnlyFolder || way == Way::FolderAtName;
      if (!verb.list && !anyVerb && !(makesItsFile && way == Way::ProcFolder)) continue;
      const QString folder = way == Way::ProcFolder ? QStringLiteral("/proc")
                                                    : QString::fromStdString(nvtest::MakeTempDir("blocked"));
      ::chmod(QFile::encodeName(folder).constData(), 0755);
      const QString path = folder + "/" + verb.args[0].toLower() + ".out";
      QString reason;
      switch (way) {
        case Way::ReadOnlyFolder: reason = "cannot write " + path + ": permission denied"; break;
        case Way::FifoAtName: reason = path + " is not a regular file"; break;
        case Way::FifoAtIndex: reason = path + ".idx is not a regular file"; break;
        case Way::ProcFolder: reason = "cannot write " + path + ": its folder takes no new files"; break;
        case Way::FolderAtName:
          reason = path + " is not a regular file";
          break;
        case Way::FolderAtIndex:
          reason = path + ".idx is not a regular file";
          break;
      }
      if (way == Way::FifoAtName || way == Way::FifoAtIndex) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(way == Way::FifoAtName ? path : path + ".idx").constData(), 0644), 0);
      }
      if (way == Way::FolderAtName || way == Way::FolderAtIndex) {
        ASSERT_EQ(
            ::mkdir(QFile::encodeName(way == Way::FolderAtName ? path : path + ".idx").constData(),
                    0755),
            0);
      }
      const QStringList before = way == Way::ProcFolder ? QStringList() : EntriesOf(folder);
      QStringList args = verb.args;
      args.last() = path;
      SCOPED_TRACE(args.join(' ').toStdString());
      QProcess run;
      if (way == Way::ReadOnlyFolder) {
        run.setProgram("/usr/bin/setpriv");
        run.setArguments(QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program_} + args);
      } else {
        run.setProgram(program_);
        run.setArguments(args);
      }
      run.start();
      ASSERT_TRUE(run.waitForStarted(5000));
      EXPECT_EQ(ExitCode(run), -1);
      const QString said = QString::fromLocal8Bit(run.readAllStandardError());
      EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
      EXPECT_TRUE(said.contains(verb.args[0] + " failed: " + reason + ";")) << said.toStdString();
      EXPECT_FALSE(NamesInternals(said)) << said.toStdString();
      // What stood at the name was there before: nothing is said to be left.
      if (way != Way::ReadOnlyFolder && way != Way::ProcFolder) {
        EXPECT_TRUE(said.contains(reason + "; nothing was written")) << said.toStdString();
      }
      if (way == Way::ProcFolder) {
        EXPECT_FALSE(QFileInfo::exists(path));
      } else {
        EXPECT_EQ(EntriesOf(folder), before);
      }
    }
  }

  // The resident commands that write lists answer false for the same ways.
  StartAgent(agent_);
  WaitForAlive();
  uint64_t sender = 0;
  const struct {
    uint32_t id;
    QStringList fields;
  } commands[] = {
      {15100, {"@"}}, {15102, {"#1", "@"}}, {15108, {"@"}},
      {15210, {"@"}}, {15220, {"@"}},      {15222, {"Personal Folders\\Inbox", "@"}},
  };
  for (const Way way : {Way::FifoAtName, Way::FifoAtIndex, Way::ProcFolder}) {
    for (const auto& c : commands) {
      const QString folder =
          way == Way::ProcFolder ? QStringLiteral("/proc") : QString::fromStdString(nvtest::MakeTempDir("blocked"));
      const QString path = folder + "/" + QString::number(c.id) + ".out";
      if (way == Way::FifoAtName || way == Way::FifoAtIndex) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(way == Way::FifoAtName ? path : path + ".idx").constData(), 0644), 0);
      }
      const QStringList before = way == Way::ProcFolder ? QStringList() : EntriesOf(folder);
      QStringList fields = c.fields;
      fields.last() = path;
      SCOPED_TRACE(std::to_string(c.id) + " " + path.toStdString());
      SendFields(c.id, ++sender, fields);
      EXPECT_FALSE(Answer(c.id + 1, sender));
      if (way == Way::ProcFolder) {
        EXPECT_FALSE(QFileInfo::exists(path));
      } else {
        EXPECT_EQ(EntriesOf(folder), before);
      }
    }
  }
  Send(15000, ++sender);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// The caller's own link under a contact list's name is followed to its file,
// which takes the list in place, as every list does: the link stays, and the
// list is read through it.
TEST_P(MailAgentProcess, AContactListGoesThroughTheCallersOwnLinkLikeEveryList) {
  const QString target = out_ + "kept-here";
  nvtest::WriteFile(target.toStdString(), "earlier");
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(out_ + "olc.lst").constData()), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(out_ + "15210.lst").constData()), 0);
  auto standsThroughTheLink = [&](const QString& name) {
    struct stat st {};
    EXPECT_TRUE(::lstat(QFile::encodeName(name).constData(), &st) == 0 && S_ISLNK(st.st_mode)) << name.toStdString();
    EXPECT_EQ(ListEntries(name).size(), 3) << ListEntries(name).join('\n').toStdString();
  };
  QProcess run;
  StartAgent(run, {"OLC", out_ + "olc.lst"});
  EXPECT_EQ(ExitCode(run), 1);
  standsThroughTheLink(out_ + "olc.lst");

  StartAgent(agent_);
  WaitForAlive();
  SendFields(15210, 1, {out_ + "15210.lst"});
  EXPECT_TRUE(Answer(15211, 1));
  standsThroughTheLink(out_ + "15210.lst");
  Send(15000, 2);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// Another user's link under an output's name is followed only to a file of
// that user's: the list is that file, its index beside it, made for its
// owner where the link's owner could make it; root's file under that name
// is none of the list's and refuses it, and where the link's owner may not
// write the target's folder nothing is made there. A link to nothing makes
// nothing.
TEST_P(MailAgentProcess, OutputsFollowAnotherUsersLinkOnlyToTheirFileAndIndexBesideTheName) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  const std::string home = at.home, sticky = at.sticky, own = at.own;
  // A folder of root's that holds a file of theirs, with root's ".idx" beside it.
  const std::string rootDir = at.base + "/rootDir";
  ASSERT_EQ(::mkdir(rootDir.c_str(), 0755), 0);
  nvtest::WriteFile(rootDir + "/theirs", "");
  ASSERT_EQ(::chown((rootDir + "/theirs").c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  nvtest::WriteFile(rootDir + "/theirs.idx", "root's index");
  ASSERT_TRUE(nvtest::AsNobody([&] {
    return nvtest::WriteFile(own + "/mine", "") && nvtest::WriteFile(sticky + "/report", "");
  }));
  nvtest::WriteFile(sticky + "/report.idx", "root's index");
  ASSERT_TRUE(nvtest::LinkAsNobody(own + "/mine", home + "/mine.lst"));
  ASSERT_TRUE(nvtest::LinkAsNobody(sticky + "/report", home + "/folders.lst"));
  ASSERT_TRUE(nvtest::LinkAsNobody(rootDir + "/theirs", home + "/theirs.lst"));
  for (const char* name : {"none.lst", "none.txt", "none.eml"})
    ASSERT_TRUE(nvtest::LinkAsNobody(sticky + "/" + name, home + "/" + name));
  auto run = [&](const QStringList& args) {
    QProcess process;
    StartAgent(process, args);
    return ExitCode(process);
  };
  EXPECT_EQ(run({"LF", QString::fromStdString(home + "/mine.lst")}), 1);
  EXPECT_EQ(ListEntries(home + "/mine.lst").size(), 5);
  EXPECT_EQ(ListEntries(own + "/mine").size(), 5);
  struct stat index {};
  EXPECT_EQ(::lstat((own + "/mine.idx").c_str(), &index), 0);
  EXPECT_TRUE(S_ISREG(index.st_mode) && index.st_uid == nvtest::kNobodyUid);
  for (const char* name : {"folders.lst", "theirs.lst"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run({"LF", QString::fromStdString(home + "/" + name)}), -1);
  }
  for (const char* name : {"mine.lst", "folders.lst", "theirs.lst"})
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home + "/" + name + ".idx"))) << name;
  EXPECT_EQ(nvtest::ReadFile(sticky + "/report.idx"), "root's index");
  EXPECT_EQ(nvtest::ReadFile(rootDir + "/theirs.idx"), "root's index");
  std::vector<std::string> inRootDir = nvtest::TheirLinks::Below(rootDir, "");
  std::sort(inRootDir.begin(), inRootDir.end());
  EXPECT_EQ(inRootDir, (std::vector<std::string>{"theirs", "theirs.idx"}));

  // A link to nothing: no verb makes its target, whether it writes a list, a
  // result file or a message.
  EXPECT_EQ(run({"LF", QString::fromStdString(home + "/none.lst")}), -1);
  EXPECT_EQ(run({"OPFN", QString::fromStdString(home + "/none.txt")}), -1);
  EXPECT_EQ(run({"S", "1", "2147483648", QString::fromStdString(home + "/none.eml")}), -1);
  for (const char* name : {"none.lst", "none.txt", "none.eml"}) {
    EXPECT_FALSE(QFile::exists(QString::fromStdString(sticky + "/" + name))) << name;
    struct stat st {};
    EXPECT_TRUE(::lstat((home + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << name;
  }
}

// A list whose name is a link that is followed is the file the link leads
// to, with its own lock, index and journal beside it: after the verb it
// reads whole and right by its own name, and nothing is made beside the
// link. Where the link's owner may not make files beside that file, the
// verb is refused before any byte, naming the lock file where it stands.
TEST_P(MailAgentProcess, AListReachedThroughALinkIsTheFileItLeadsTo) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  // What the verb writes, as kw_list_dump prints it, from a list by its own name.
  QProcess plain;
  StartAgent(plain, {"LF", out_ + "plain.lst"});
  ASSERT_EQ(ExitCode(plain), 1);
  QString written;
  for (const QString& entry : ListEntries(out_ + "plain.lst")) written += "    " + entry + "\n";
  ASSERT_EQ(written.count('\n'), 5);
  const std::string rootsLinks = at.base + "/links";
  ASSERT_EQ(::mkdir(rootsLinks.c_str(), 0755), 0);
  const struct {
    const char* name;
    bool theirLink;       // nobody's link in their folder; else root's in root's
    bool theyMayMakeThere;  // the list's folder is nobody's; else root's, 0755
    bool relative;        // the link's target is relative to its folder, which holds the list's
  } kCases[] = {{"root's link", false, false, false},
                {"their link", true, true, false},
                {"their link, to a folder they may not write", true, false, false},
                {"their link relative to its folder, to a folder they may not write", true, false, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(&c - kCases);
    // Root's list of 3 entries, which nobody may write.
    const std::string lists = (c.relative ? at.home : at.base) + "/lists-" + n;
    ASSERT_EQ(::mkdir(lists.c_str(), 0755), 0);
    if (c.theyMayMakeThere) {
      ASSERT_EQ(::chown(lists.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
    }
    const QString list = QFileInfo(QString::fromStdString(lists)).canonicalFilePath() + "/g.lst";
    WriteList(list, {"first", "second", "third"});
    ASSERT_EQ(::chmod(QFile::encodeName(list).constData(), 0666), 0);
    const std::string link = (c.theirLink ? at.home : rootsLinks) + "/x-" + n + ".lst";
    const std::string target = c.relative ? "lists-" + n + "/g.lst" : QFile::encodeName(list).toStdString();
    ASSERT_TRUE(c.theirLink ? nvtest::LinkAsNobody(target, link) : ::symlink(target.c_str(), link.c_str()) == 0);
    const auto before = nvtest::FolderBytes(lists);
    QProcess run;
    StartAgent(run, {"LF", QString::fromStdString(link)});
    const int code = ExitCode(run);
    const QString said = QString::fromLocal8Bit(run.readAllStandardError());
    const bool refused = c.theirLink && !c.theyMayMakeThere;
    if (refused) {
      EXPECT_EQ(code, -1);
      EXPECT_TRUE(said.contains("LF failed: cannot write " + QString::fromStdString(link) + ": its lock file " +
                                list +
                                ".lck cannot be made beside the file the link " +
                                QFileInfo(QString::fromStdString(at.home)).canonicalFilePath() + "/x-" +
                                QString::fromStdString(n) + ".lst" +
                                " leads to: the link's owner may not make files in its folder (name the file itself, " +
                                list + ", to write it with this user's own rights); nothing was written"))
          << said.toStdString();
      EXPECT_EQ(nvtest::FolderBytes(lists), before);
    } else {
      EXPECT_EQ(code, 1) << said.toStdString();
      std::vector<std::string> there = nvtest::TheirLinks::Below(lists, "");
      std::sort(there.begin(), there.end());
      EXPECT_EQ(there, (std::vector<std::string>{"g.lst", "g.lst.idx"}));
    }
    // By its own name the list reads whole, as the verb left it.
    QProcess dump;
    dump.start(QString(NV_BIN_DIR) + "/kw_list_dump", {list});
    ASSERT_TRUE(dump.waitForFinished(30000));
    EXPECT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(dump.readAllStandardOutput()),
              refused ? QStringLiteral("    first\n    second\n    third\n") : written);
    // Nothing of the list's stands beside the link.
    for (const char* suffix : {".idx", ".lck", ".idx.jnl"})
      EXPECT_FALSE(QFile::exists(QString::fromStdString(link + suffix))) << suffix;
  }
}

// The verbs and the list's reader (kw_list_dump) follow or refuse the same
// links alike, refusing in the same words with the same advice: one's own
// link relative to its folder into a sibling folder, and one's own chain to
// it, are followed by both; another user's link in a folder others may
// write, their link relative to its folder whose way passes their link to
// root's private folder, and their link whose ".." climbs out of their
// folders after the caller's path went through their link, are refused by
// both.
TEST_P(MailAgentProcess, TheVerbsAndTheReaderFollowTheSameLinksAlike) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  const std::string d1 = at.base + "/d1", d2 = at.base + "/d2", real = d2 + "/real.lst";
  ASSERT_TRUE(::mkdir(d1.c_str(), 0755) == 0 && ::mkdir(d2.c_str(), 0755) == 0);
  ASSERT_TRUE(nvtest::WriteFile(real, ""));
  ASSERT_EQ(::symlink("../d2/real.lst", (d1 + "/x.lst").c_str()), 0);
  ASSERT_EQ(::symlink("x.lst", (d1 + "/chain.lst").c_str()), 0);
  ASSERT_TRUE(nvtest::WriteFile(at.rootOnly + "/secret.lst", "root's"));
  // A list of root's that all may write, in root's folder: theirs to reach,
  // but not by ".." out of their folders.
  const std::string pub = at.base + "/pub";
  ASSERT_EQ(::mkdir(pub.c_str(), 0755), 0);
  ASSERT_TRUE(nvtest::WriteFile(pub + "/f.lst", ""));
  ASSERT_EQ(::chmod((pub + "/f.lst").c_str(), 0666), 0);
  ASSERT_TRUE(nvtest::AsNobody([&] {
    return nvtest::WriteFile(at.own + "/file.lst", "") &&
           ::symlink((at.own + "/file.lst").c_str(), (at.sticky + "/nb.lst").c_str()) == 0 &&
           ::symlink("docs/secret.lst", (at.home + "/rel.lst").c_str()) == 0 &&
           ::symlink("../../pub/f.lst", (at.own + "/up.lst").c_str()) == 0;
  }));
  const struct {
    std::string link;
    const char* rule;  // the link's rule that refuses it
    bool climbs;       // refused by ".." out of their folders; neither: followed
  } kCases[] = {
      {d1 + "/x.lst", nullptr, false},
      {d1 + "/chain.lst", nullptr, false},
      {at.sticky + "/nb.lst", "another user's link in a folder others may write", false},
      {at.home + "/rel.lst", "another user's link to a place that user could not reach and write", false},
      {at.theirOwn + "/up.lst", nullptr, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.link);
    QProcess verb;
    StartAgent(verb, {"LF", QString::fromStdString(c.link)});
    const int code = ExitCode(verb);
    const std::string said = verb.readAllStandardError().toStdString();
    QProcess dump;
    dump.start(QString(NV_BIN_DIR) + "/kw_list_dump", {QString::fromStdString(c.link)});
    ASSERT_TRUE(dump.waitForFinished(30000));
    const std::string dumped = dump.readAllStandardOutput().toStdString();
    const std::string dumpSaid = dump.readAllStandardError().toStdString();
    if (!c.rule && !c.climbs) {
      EXPECT_EQ(code, 1) << said;
      EXPECT_EQ(dump.exitCode(), 0) << dumpSaid;
      const QStringList written = ListEntries(real);
      EXPECT_FALSE(written.isEmpty());
      EXPECT_EQ(QString::fromStdString(dumped), "    " + written.join("\n    ") + "\n");
      continue;
    }
    const std::string words = c.link + " is reached through " +
                              (c.climbs ? std::string("\"..\" after another user's link, into a folder not that user's")
                                        : "a link that may not be followed (" + std::string(c.rule) + ")") +
                              ": name the file itself, by a path through no such link";
    EXPECT_EQ(code, -1);
    EXPECT_NE(said.find("LF failed: " + words + "; nothing was written"), std::string::npos) << said;
    EXPECT_EQ(dump.exitCode(), 1);
    EXPECT_EQ(dumpSaid, "kw_list_dump: cannot read the list " + c.link + " (" + words + ")\n");
  }
  EXPECT_EQ(nvtest::ReadFile(at.own + "/file.lst"), "");
  EXPECT_EQ(nvtest::ReadFile(at.rootOnly + "/secret.lst"), "root's");
  EXPECT_EQ(nvtest::Entries(pub), std::vector<std::string>{"f.lst"});
  EXPECT_EQ(nvtest::ReadFile(pub + "/f.lst"), "");
}

// A name reached through links is judged by every link on its way, whoever
// owns the first: root's own link to nobody's link is nobody's name. Where
// nobody's link leads to root's list that all may write (its index root's
// alone), or to a third user's (one without an entry) in that user's folder,
// nobody could make no file beside it: every list verb is refused before any
// byte, naming nobody's link and the file that works, and neither folder
// changes; a reader reads the list through the chain and makes nothing.
TEST_P(MailAgentProcess, AChainOfLinksIsJudgedByEveryLinkOnItsWay) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  constexpr uid_t kThirdUid = 4242;
  const std::string rd = at.base + "/rd", t2 = at.base + "/t2";
  ASSERT_EQ(::mkdir(rd.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(t2.c_str(), 0755), 0);
  auto canonical = [](const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).canonicalFilePath();
  };
  const QString rootsList = canonical(rd) + "/v.lst", thirdsList = canonical(t2) + "/t.lst";
  WriteList(rootsList, {"first", "second", "third"});
  ASSERT_EQ(::chmod(QFile::encodeName(rootsList).constData(), 0666), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(rootsList + ".idx").constData(), 0600), 0);
  WriteList(thirdsList, {"theirs"});
  for (const QString& file : {thirdsList, thirdsList + ".idx"})
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kThirdUid, kThirdUid), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(thirdsList).constData(), 0666), 0);
  ASSERT_EQ(::chown(t2.c_str(), kThirdUid, kThirdUid), 0);
  // Nobody's link is named in the line as every line shows a name: its
  // byte that is no UTF-8 as an escape.
  const struct {
    const char* name;
    QString list;
    std::string folder;
    QStringList entries;
    std::string link;  // nobody's link, and how the line shows it
    QString shown;
  } kCases[] = {{"to root's list", rootsList, rd, {"first", "second", "third"}, "x-0.lst", "x-0.lst"},
                {"to a third user's list", thirdsList, t2, {"theirs"}, "x-1\xff.lst", "x-1\\xff.lst"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(&c - kCases);
    const std::string theirs = at.home + "/" + c.link, roots = rd + "/rootlink-" + n;
    ASSERT_TRUE(nvtest::LinkAsNobody(QFile::encodeName(c.list).toStdString(), theirs));
    ASSERT_EQ(::symlink(theirs.c_str(), roots.c_str()), 0);
    const auto before = nvtest::FolderBytes(c.folder);
    for (const QStringList& verb : {QStringList{"LF"}, QStringList{"OLM", "Personal Folders\\Inbox"}}) {
      SCOPED_TRACE(verb.front().toStdString());
      QProcess run;
      StartAgent(run, verb + QStringList{QString::fromStdString(roots)});
      EXPECT_EQ(ExitCode(run), -1);
      const QString said = QString::fromLocal8Bit(run.readAllStandardError());
      EXPECT_TRUE(said.contains("cannot write " + QString::fromStdString(roots) + ": its lock file " + c.list +
                                ".lck cannot be made beside the file the link " + canonical(at.home) + "/" +
                                c.shown +
                                " leads to: the link's owner may not make files in its folder (name the file "
                                "itself, " +
                                c.list + ", to write it with this user's own rights); nothing was written"))
          << said.toStdString();
      EXPECT_FALSE(said.contains(QChar(0xfffd))) << said.toStdString();
      EXPECT_EQ(nvtest::FolderBytes(c.folder), before);
    }
    QProcess dump;
    dump.start(QString(NV_BIN_DIR) + "/kw_list_dump", {QString::fromStdString(roots)});
    ASSERT_TRUE(dump.waitForFinished(30000));
    EXPECT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(dump.readAllStandardOutput()), "    " + c.entries.join("\n    ") + "\n");
    EXPECT_EQ(nvtest::FolderBytes(c.folder), before);
  }
  EXPECT_EQ(ListEntries(rootsList), QStringList({"first", "second", "third"}));
}

// A list whose data file was given a second name (`ln real.lst h.lst`) is
// written by neither name, each of which would have its own lock and index:
// the verb says why and what to do (which name's index goes with the data,
// or to write the list again), and leaves the list as it was.
TEST_P(MailAgentProcess, AListWithASecondNameIsWrittenByNeitherName) {
  const QString real = out_ + "real.lst", other = out_ + "h.lst";
  QProcess first;
  StartAgent(first, {"OLM", "Personal Folders\\Inbox", real});
  ASSERT_EQ(ExitCode(first), 1);
  ASSERT_EQ(::link(QFile::encodeName(real).constData(), QFile::encodeName(other).constData()), 0);
  const auto before = nvtest::FolderBytes(out_.toStdString());
  for (const QString& name : {other, real}) {
    SCOPED_TRACE(name.toStdString());
    QProcess run;
    StartAgent(run, {"LF", name});
    EXPECT_EQ(ExitCode(run), -1);
    const QString said = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_TRUE(said.contains("LF failed: cannot write " + name +
                              ": it has a second name (a hard link), and each name of a list would have an index "
                              "of its own: remove the other name and its .idx, keeping the name whose .idx was "
                              "written last, or remove either and write the list again; nothing was written"))
        << said.toStdString();
    EXPECT_EQ(nvtest::FolderBytes(out_.toStdString()), before);
  }
  // What the line advises works: with one name removed, the list is written
  // again by the other, and reads whole.
  ASSERT_EQ(::unlink(QFile::encodeName(other).constData()), 0);
  QProcess again;
  StartAgent(again, {"LF", real});
  EXPECT_EQ(ExitCode(again), 1) << again.readAllStandardError().toStdString();
  EXPECT_FALSE(ListEntries(real).isEmpty());
}

// Where another user may write, a list goes into no file that name may carry
// root's writes elsewhere through: a hard link to root's private file at the
// list's name or its ".idx", their own file made in advance in root's sticky
// folder, their link there to their own file, root's own link to root's list
// given a second name in their folder (as they may where the kernel's guard
// is off). Every list command refuses it, one-shot or resident, and none of
// those files changes, nor does anything stand beside root's list.
TEST_P(MailAgentProcess, AListIsWrittenIntoNoFileAnotherUserSetUnderItsName) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  const std::string secret = at.rootOnly + "/secret";
  ASSERT_TRUE(nvtest::WriteFile(secret, "root's private file"));
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(::link(secret.c_str(), (at.home + "/hard.lst").c_str()), 0);
  ASSERT_EQ(::link(secret.c_str(), (at.home + "/hardIdx.lst.idx").c_str()), 0);
  const std::string rootsList = at.rootOnly + "/w.lst";
  ASSERT_TRUE(nvtest::WriteFile(rootsList, "root's list"));
  ASSERT_EQ(::chmod(rootsList.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(rootsList.c_str(), (at.rootOnly + "/toW").c_str()), 0);
  ASSERT_EQ(::linkat(AT_FDCWD, (at.rootOnly + "/toW").c_str(), AT_FDCWD, (at.home + "/x.lst").c_str(), 0), 0);
  ASSERT_TRUE(nvtest::AsNobody([&] {
    return nvtest::WriteFile(at.sticky + "/theirs.lst", "theirs") &&
           ::chmod((at.sticky + "/theirs.lst").c_str(), 0666) == 0 &&
           nvtest::WriteFile(at.sticky + "/theirsIdx.lst.idx", "theirs") &&
           ::chmod((at.sticky + "/theirsIdx.lst.idx").c_str(), 0666) == 0 &&
           nvtest::WriteFile(at.own + "/file", "theirs") &&
           ::symlink((at.own + "/file").c_str(), (at.sticky + "/toOwn.lst").c_str()) == 0;
  }));
  const std::string names[] = {at.home + "/hard.lst", at.home + "/hardIdx.lst", at.sticky + "/theirs.lst",
                               at.sticky + "/theirsIdx.lst", at.sticky + "/toOwn.lst", at.home + "/x.lst"};
  auto rootOnly = [&] {
    std::vector<std::string> names = at.RootOnlyContent();
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> rootOnlyBefore = rootOnly();
  auto untouched = [&] {
    EXPECT_EQ(nvtest::ReadFile(secret), "root's private file");
    EXPECT_EQ(nvtest::ReadFile(rootsList), "root's list");
    EXPECT_EQ(rootOnly(), rootOnlyBefore);
    EXPECT_EQ(nvtest::ReadFile(at.sticky + "/theirs.lst"), "theirs");
    EXPECT_EQ(nvtest::ReadFile(at.sticky + "/theirsIdx.lst.idx"), "theirs");
    EXPECT_EQ(nvtest::ReadFile(at.own + "/file"), "theirs");
  };
  // The line names the name that stood in the way (the list's or its index's)
  // and why, in words.
  const std::string why[] = {
      at.home + "/hard.lst is a file with a second name in a folder others may write: it is not written into",
      at.home + "/hardIdx.lst.idx is a file with a second name in a folder others may write",
      at.sticky + "/theirs.lst is a file of another user's in a folder others may write: it is not written into",
      at.sticky + "/theirsIdx.lst.idx is a file of another user's in a folder others may write",
      at.sticky + "/toOwn.lst is reached through a link that may not be followed (another user's link in a folder "
                  "others may write): name the file itself, by a path through no such link",
      at.home + "/x.lst is reached through a link that may not be followed (a link with a second name in a folder "
                "others may write): name the file itself, by a path through no such link"};
  for (size_t i = 0; i < std::size(names); ++i) {
    const std::string& name = names[i];
    SCOPED_TRACE(name);
    for (const char* verb : {"LF", "OFL"}) {
      QProcess run;
      StartAgent(run, {verb, QString::fromStdString(name)});
      EXPECT_EQ(ExitCode(run), -1) << verb;
      const std::string said = run.readAllStandardError().toStdString();
      EXPECT_NE(said.find(std::string(verb) + " failed: " + why[i]), std::string::npos) << said;
    }
    untouched();
  }
  StartAgent(agent_);
  WaitForAlive();
  uint64_t sender = 1;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    SendFields(15100, sender, {QString::fromStdString(name)});
    EXPECT_FALSE(Answer(15101, sender++));
    Send(15220, sender, {QString::fromStdString(name)});
    EXPECT_FALSE(Answer(15221, sender++));
    untouched();
  }
  Send(15000, sender);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// Another user's link leads only where that user could go and write: to a
// file of theirs kept in root's folder only root may search, or to a folder
// of theirs there for a new list, it fails the verb and the command, and
// nothing there changes; to their file in a folder all may write it is
// followed as ever.
TEST_P(MailAgentProcess, ALinkLeadsOnlyWhereItsOwnerCouldGoAndWrite) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  const std::string copy = at.rootOnly + "/theirCopy.lst", kept = at.rootOnly + "/theirFolder";
  ASSERT_TRUE(nvtest::WriteFile(copy, "their copy"));
  ASSERT_EQ(::chown(copy.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0);
  ASSERT_EQ(::chown(kept.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  ASSERT_TRUE(nvtest::AsNobody([&] { return nvtest::WriteFile(at.sticky + "/report", "theirs"); }));
  ASSERT_TRUE(nvtest::LinkAsNobody(copy, at.home + "/copy.lst"));
  ASSERT_TRUE(nvtest::LinkAsNobody(kept, at.home + "/kept"));
  ASSERT_TRUE(nvtest::LinkAsNobody(at.sticky + "/report", at.home + "/report.lst"));
  auto unchanged = [&] {
    EXPECT_EQ(nvtest::ReadFile(copy), "their copy");
    EXPECT_TRUE(at.Below(kept, "").empty());
  };
  const struct {
    QString path;
    const char* why;
  } refused[] = {{QString::fromStdString(at.home + "/copy.lst"),
                  "copy.lst is reached through a link that may not be followed (another user's link to a place "
                  "that user could not reach and write): name the file itself, by a path through no such link"},
                 {QString::fromStdString(at.home + "/kept/new.lst"),
                  "kept/new.lst is reached through a link that may not be followed (another user's link to a place "
                  "that user could not reach and write): name the file itself, by a path through no such link"}};
  for (const auto& [path, why] : refused) {
    SCOPED_TRACE(path.toStdString());
    QProcess run;
    StartAgent(run, {"LF", path});
    EXPECT_EQ(ExitCode(run), -1);
    const QString said = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_TRUE(said.contains("LF failed: " + path.section('/', 0, -2) + "/")) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromUtf8(why))) << said.toStdString();
    unchanged();
  }
  QProcess followed;
  StartAgent(followed, {"LF", QString::fromStdString(at.home + "/report.lst")});
  EXPECT_EQ(ExitCode(followed), 1);
  EXPECT_NE(nvtest::ReadFile(at.sticky + "/report"), "theirs");

  StartAgent(agent_);
  WaitForAlive();
  uint64_t sender = 0;
  for (const uint32_t id : {15100u, 15210u}) {
    for (const auto& [path, why] : refused) {
      SCOPED_TRACE(std::to_string(id) + " " + path.toStdString());
      SendFields(id, ++sender, {path});
      EXPECT_FALSE(Answer(id + 1, sender));
      unchanged();
    }
  }
  ASSERT_TRUE(nvtest::WriteFile(at.sticky + "/report", "theirs"));
  ASSERT_EQ(::chown((at.sticky + "/report").c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  // The list's index, made beside their file, is theirs in a folder others
  // may write, which root does not write in place: the list starts afresh.
  ASSERT_EQ(::unlink((at.sticky + "/report.idx").c_str()), 0);
  SendFields(15100, ++sender, {QString::fromStdString(at.home + "/report.lst")});
  EXPECT_TRUE(Answer(15101, sender));
  EXPECT_NE(nvtest::ReadFile(at.sticky + "/report"), "theirs");
  Send(15000, ++sender);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// A refused output says the reason that applies and what to do: one's own
// link to nothing (no file is made through a link: make the file first, or
// name it), the same whether it names its target relative to its folder,
// out of that folder or through a further link, or from the top; a link to
// a folder; a name that is empty. One's own links are followed as a reader
// follows them, wherever they lead.
TEST_P(MailAgentProcess, ARefusedOutputSaysTheReasonThatApplies) {
  const QString mine = out_ + "mine";
  ASSERT_TRUE(QDir().mkpath(mine));
  ASSERT_TRUE(QDir().mkpath(out_ + "elsewhere"));
  ASSERT_EQ(::symlink("real.lst", QFile::encodeName(mine + "/rel.lst").constData()), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(mine + "/real.lst").constData(),
                      QFile::encodeName(mine + "/abs.lst").constData()),
            0);
  ASSERT_EQ(::symlink("sub", QFile::encodeName(mine + "/folder.lst").constData()), 0);
  ASSERT_EQ(::symlink("../elsewhere/real.lst", QFile::encodeName(mine + "/out.lst").constData()), 0);
  ASSERT_EQ(::symlink("rel.lst", QFile::encodeName(mine + "/chain.lst").constData()), 0);
  ASSERT_TRUE(QDir().mkpath(mine + "/sub"));
  const QString toNothing =
      " is a link that leads to no file: no file is made through a link (make the file it leads to first, or name "
      "the file itself)";
  const struct {
    QStringList args;
    QString said;
  } rows[] = {
      {{"OFL", mine + "/rel.lst"}, "OFL failed: " + mine + "/rel.lst" + toNothing},
      {{"OFL", mine + "/abs.lst"}, "OFL failed: " + mine + "/abs.lst" + toNothing},
      {{"LF", mine + "/rel.lst"}, "LF failed: " + mine + "/rel.lst" + toNothing},
      {{"OFL", mine + "/out.lst"}, "OFL failed: " + mine + "/out.lst" + toNothing},
      {{"OFL", mine + "/chain.lst"}, "OFL failed: " + mine + "/chain.lst" + toNothing},
      {{"OFL", mine + "/folder.lst"}, "OFL failed: " + mine + "/folder.lst is a link that leads to no regular file"},
      {{"OFL", ""}, "OFL refused: the name of its file is empty; nothing was run"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.join(' ').toStdString());
    QProcess run;
    StartAgent(run, row.args);
    EXPECT_EQ(ExitCode(run), -1);
    const QString said = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_TRUE(said.contains(row.said)) << said.toStdString();
    EXPECT_FALSE(said.contains("another user")) << said.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(mine + "/real.lst"));
  EXPECT_FALSE(QFileInfo::exists(out_ + "elsewhere/real.lst"));
  // What the line advises works: the files made first (empty ones), each
  // link is followed to its file.
  ASSERT_TRUE(nvtest::WriteFile((mine + "/real.lst").toStdString(), ""));
  ASSERT_TRUE(nvtest::WriteFile((out_ + "elsewhere/real.lst").toStdString(), ""));
  for (const char* name : {"rel.lst", "out.lst", "chain.lst"}) {
    SCOPED_TRACE(name);
    QProcess run;
    StartAgent(run, {"OFL", mine + "/" + QLatin1String(name)});
    EXPECT_EQ(ExitCode(run), 1) << run.readAllStandardError().toStdString();
  }
  EXPECT_FALSE(ListEntries(mine + "/real.lst").isEmpty());
  EXPECT_FALSE(ListEntries(out_ + "elsewhere/real.lst").isEmpty());
}

// A FIFO at a root-name list's ".idx" (whatever stands at its name) in a
// folder another user owns fails the command at once: the resident agent
// goes on answering, and the one-shot verb ends.
TEST_P(MailAgentProcess, AFifoUnderAListsNameFailsTheCommandAtOnce) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  ASSERT_TRUE(nvtest::AsNobody([&] {
    return nvtest::WriteFile(at.home + "/root", "x") && ::mkfifo((at.home + "/root.idx").c_str(), 0666) == 0 &&
           ::mkfifo((at.home + "/fifo").c_str(), 0666) == 0 &&
           ::symlink("/dev/zero", (at.home + "/zero").c_str()) == 0 &&
           ::symlink("fifo", (at.home + "/toFifo").c_str()) == 0;
  }));
  const QString home = QString::fromStdString(at.home);
  StartAgent(agent_);
  WaitForAlive();
  uint64_t sender = 1;
  for (const char* name : {"/root", "/fifo", "/toFifo", "/zero"}) {
    SCOPED_TRACE(name);
    SendFields(15108, sender, {home + name});
    EXPECT_FALSE(Answer(15109, sender++));
    Send(15001, sender);
    auto alive = inbox_.Next();
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->GetCommandID(), 15002u);
    EXPECT_EQ(alive->GetSenderID(), sender++);
  }
  Send(15000, sender);
  EXPECT_EQ(ExitCode(agent_), 0);
  for (const char* name : {"/root", "/fifo", "/toFifo", "/zero"}) {
    QProcess run;
    StartAgent(run, {"B", home + name});
    EXPECT_EQ(ExitCode(run), -1) << name;
  }
  struct stat st {};
  EXPECT_TRUE(::lstat((at.home + "/root.idx").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// A folder, a FIFO, a socket or a device under an output's name (or a list's
// ".idx") is no file: it takes no output, and has no content to keep. Every
// command that writes answers false and leaves what stood there as it was.
TEST_P(MailAgentProcess, ANameThatHoldsNoFileFailsEveryWritingCommand) {
  StartAgent(agent_);
  WaitForAlive();
  uint64_t sender = 0;
  // Each command with its fields, "@" standing for the file it writes, and
  // whether that is a list.
  const struct {
    uint32_t id;
    QStringList fields;
    bool list;
  } commands[] = {
      {15100, {"@"}, true},
      {15102, {"#1", "@"}, true},
      {15104, {"#1", "#2147483648", "@"}, false},
      {15108, {"@"}, true},
      {15202, {"@"}, false},
      {15208, {"#1", "@"}, false},
      {15210, {"@"}, true},
      {15220, {"@"}, true},
      {15222, {"Personal Folders\\Inbox", "@"}, true},
      {15224, {"Personal Folders\\Inbox", "#1", "@"}, false},
  };
  enum class Kind { Folder, Fifo, Socket, Device };
  // Makes the kind of thing at `at`; false when it cannot be made here.
  auto make = [](Kind kind, const QString& at) {
    const QByteArray name = QFile::encodeName(at);
    switch (kind) {
      case Kind::Folder:
        return QDir().mkdir(at) && nvtest::WriteFile((at + "/inside").toStdString(), "kept");
      case Kind::Fifo:
        return ::mkfifo(name.constData(), 0644) == 0;
      case Kind::Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || static_cast<size_t>(name.size()) >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
      }
      case Kind::Device:
        return ::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
    return false;
  };
  auto typeOf = [](const QString& at) {
    struct stat st {};
    return ::lstat(QFile::encodeName(at).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };
  for (const Kind kind : {Kind::Folder, Kind::Fifo, Kind::Socket, Kind::Device}) {
    if (kind == Kind::Device && ::geteuid() != 0) continue;  // only root makes a device
    for (const char* at : {"", ".idx"}) {
      for (const auto& c : commands) {
        if (*at && !c.list) continue;
        // A short folder: a socket's name must fit its address.
        const QString folder = QString::fromStdString(nvtest::MakeTempDir("nf"));
        const QString path = folder + "/" + QString::number(c.id);
        SCOPED_TRACE(std::to_string(c.id) + " " + (path + at).toStdString());
        ASSERT_TRUE(make(kind, path + at));
        const auto type = typeOf(path + at);
        QStringList fields = c.fields;
        fields.last() = path;
        SendFields(c.id, ++sender, fields);
        EXPECT_FALSE(Answer(c.id + 1, sender));
        EXPECT_EQ(EntriesOf(folder), QStringList{QString::number(c.id) + at});
        EXPECT_EQ(typeOf(path + at), type);
        if (kind == Kind::Folder) {
          EXPECT_EQ(nvtest::ReadFile((path + at + "/inside").toStdString()), "kept");
        }
      }
    }
  }
  Send(15000, ++sender);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// A list that a process of another user holds (its lock file, or a read
// lease on its file or ".idx") fails at once, while that process still holds
// it: the resident agent answers false and goes on answering, the verb ends
// with -1 naming the file and why, and says that nothing was written. The
// list is nobody's own, in nobody's folder, which root may write once nobody
// lets go.
TEST_P(MailAgentProcess, AListAnotherUsersProcessHoldsFailsAtOnce) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("held");
  ::chmod(dir.c_str(), 0755);
  const std::string theirs = dir + "/theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  const QString path = QString::fromStdString(theirs + "/tree");
  using Kind = nvtest::NobodyHolds::Kind;
  const struct {
    const char* suffix;  // of the file held
    Kind kind;
    const char* said;  // of the file the failure names
  } kCases[] = {{".lck", Kind::Lock, ""},       {"", Kind::Lease, ""},
                {".idx", Kind::Lease, ".idx"},  {".lck", Kind::TakerEnded, ""},
                {".lck", Kind::TurnedSetUid, ""}};
  // Nobody's list, with its lock file as its writers leave it while they hold it.
  auto made = [&] {
    const std::string list = QFile::encodeName(path).toStdString();
    return nvtest::AsNobody([&] {
      const int lock = ::open((list + ".lck").c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      return lock >= 0 && ::close(lock) == 0 && nvtest::WriteFile(list, "") && nvtest::WriteFile(list + ".idx", "");
    });
  };
  auto cleared = [&] {
    for (const char* suffix : {"", ".idx", ".lck"}) ::unlink(QFile::encodeName(path + suffix).constData());
  };
  for (const auto& c : kCases) {
    const QString held = path + c.suffix;
    SCOPED_TRACE(held.toStdString() + " " + nvtest::NobodyHolds::Name(c.kind));
    ASSERT_TRUE(made());
    nvtest::NobodyHolds holder(held.toStdString(), c.kind);
    ASSERT_TRUE(holder.Holds());
    QProcess run;
    StartAgent(run, {"LF", path});
    EXPECT_EQ(ExitCode(run), -1);
    const QString said = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_TRUE(said.contains("LF failed: cannot write " + path + c.said +
                              ": another user's process holds it; nothing was written"))
        << said.toStdString();
    EXPECT_TRUE(holder.Alive());
    holder.Release();
    cleared();
  }
  StartAgent(agent_);
  WaitForAlive();
  uint64_t sender = 0;
  for (const auto& c : kCases) {
    const QString held = path + c.suffix;
    SCOPED_TRACE(held.toStdString() + " " + nvtest::NobodyHolds::Name(c.kind));
    ASSERT_TRUE(made());
    nvtest::NobodyHolds holder(held.toStdString(), c.kind);
    ASSERT_TRUE(holder.Holds());
    SendFields(15100, ++sender, {path});
    EXPECT_FALSE(Answer(15101, sender));
    Send(15001, ++sender);
    auto alive = inbox_.Next();
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->GetCommandID(), 15002u);
    EXPECT_EQ(alive->GetSenderID(), sender);
    EXPECT_TRUE(holder.Alive());
    holder.Release();
    SendFields(15100, ++sender, {path});
    EXPECT_TRUE(Answer(15101, sender));
    cleared();
  }
  Send(15000, ++sender);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// A name under a list's lock file that is no lock file of the list's fails
// the verb at once, naming the lock file, why, and what clears it; nothing is
// written, an earlier list there stays as it was, and what stands at the
// lock's name stays.
TEST_P(MailAgentProcess, AListWhoseLockFileIsNoneFailsNamingIt) {
  const std::string dir =
      QFileInfo(QString::fromStdString(nvtest::MakeTempDir("lock-none"))).canonicalFilePath().toStdString();
  ASSERT_TRUE(nvtest::WriteFile(dir + "/target", "kept"));
  const struct {
    const char* name;
    std::function<bool(const std::string&)> make;
    const char* words;
  } kCases[] = {
      {"link", [&](const std::string& at) { return ::symlink((dir + "/target").c_str(), at.c_str()) == 0; },
       "is a link"},
      {"fifo", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; }, "is not a regular file"},
  };
  // A list reached through a link at its name (an earlier list, by its own
  // name) has its lock file beside the file the link leads to.
  for (const auto& c : kCases) {
    for (const int earlier : {0, 1, 2}) {
      const bool linked = earlier == 2;
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", an earlier list there" : "") + (linked ? ", through a link" : ""));
      const QString list = QString::fromStdString(dir + "/" + c.name + (earlier ? "-earlier" : "") + (linked ? "-linked" : ""));
      const QString path = linked ? list + "-link" : list;
      std::map<std::string, std::string> before;
      if (earlier) {
        QProcess first;
        StartAgent(first, {"LF", list});
        ASSERT_EQ(ExitCode(first), 1);
        if (linked) {
      ASSERT_EQ(::symlink(QFile::encodeName(list).constData(), QFile::encodeName(path).constData()), 0);
    }
        before = nvtest::FolderBytes(dir);
      }
      ASSERT_TRUE(c.make(QFile::encodeName(list + ".lck").toStdString()));
      QProcess run;
      StartAgent(run, {"LF", path});
      EXPECT_EQ(ExitCode(run), -1);
      const QString said = QString::fromLocal8Bit(run.readAllStandardError());
      EXPECT_TRUE(said.contains("LF failed: cannot write " + path + ": its lock file " + list + ".lck " + c.words +
                                " (remove it to write the list); nothing was written"))
          << said.toStdString();
      EXPECT_EQ(QFile::exists(path), earlier != 0);
      if (earlier) {
        auto after = nvtest::FolderBytes(dir);
        after.erase(QFile::encodeName(QFileInfo(list).fileName() + ".lck").toStdString());
        EXPECT_EQ(after, before);
      }
    }
  }
  EXPECT_EQ(nvtest::ReadFile(dir + "/target"), "kept");
  // A lock file with bytes in it (another program's, holding its process
  // id) is not surely ours: the list is written, and it stays as it was.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/content.lck", "4242\n"));
  ASSERT_EQ(::chmod((dir + "/content.lck").c_str(), 0600), 0);
  QProcess run;
  StartAgent(run, {"LF", QString::fromStdString(dir + "/content")});
  EXPECT_EQ(ExitCode(run), 1) << run.readAllStandardError().toStdString();
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(dir + "/content.idx")));
  EXPECT_EQ(nvtest::ReadFile(dir + "/content.lck"), "4242\n");
}

namespace {

// The names in a folder, as their bytes.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names = nvtest::TheirLinks::Below(dir, "");
  std::sort(names.begin(), names.end());
  return names;
}

// kw_list_dump's lines for the list named by the bytes `name`, what it
// prints and what it says, in order (its output goes where it says why).
std::string DumpByBytes(const std::string& name, int* code) {
  std::string said;
  *code = nvtest::RunProgramStderr("/bin/sh", {"-c", "exec \"$0\" \"$1\" 1>&2", std::string(NV_BIN_DIR) + "/kw_list_dump", name},
                                   &said);
  return said;
}

}  // namespace

// A caller's name keeps its bytes. One whose own name is no UTF-8 is refused
// before anything is made, saying why, for a list and a single file alike;
// a folder of such a name is written into by its bytes. kw_list_dump reads a
// list of such a name by its bytes, and every line shows the byte as the log
// does ("\xff"), never as U+FFFD.
TEST_P(MailAgentProcess, ANameThatIsNoUtf8IsRefusedOrKeepsItsBytes) {
  const std::string dir = nvtest::MakeTempDir("bytes");
  const std::string program = program_.toStdString();
  const std::string replaced = "\xef\xbf\xbd";
  const struct {
    std::vector<std::string> args;
    const char* shown;  // the file as the line shows it, after the folder
  } kRefused[] = {
      {{"LF", dir + "/f\xff.lst"}, "/f\\xff.lst"},
      {{"OPFN", dir + "/p\xff\xfe.txt"}, "/p\\xff\\xfe.txt"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.args[0]);
    std::string said;
    EXPECT_EQ(static_cast<int8_t>(nvtest::RunProgramStderr(program, c.args, &said)), -1);
    EXPECT_EQ(said, "KWMailAgent: " + c.args[0] + " refused: the name " + dir + c.shown +
                        " is not UTF-8 text, and the agent writes files only under names of UTF-8 text (give the "
                        "file such a name); nothing was run\n");
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{});
  }

  // In a folder of such a name, the list is written under its exact bytes.
  std::string said;
  const std::string folder = dir + "/d\xff";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(nvtest::RunProgramStderr(program, {"LF", folder + "/t.lst"}, &said), 1) << said;
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"d\xff/", "d\xff/t.lst", "d\xff/t.lst.idx"}));
  int code = -1;
  const std::string written = DumpByBytes(folder + "/t.lst", &code);
  EXPECT_EQ(code, 0) << written;
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 5) << written;

  // A list named so (renamed by hand) reads by its bytes, whole.
  for (const char* suffix : {"", ".idx"})
    ASSERT_EQ(::rename((folder + "/t.lst" + suffix).c_str(), (folder + "/f\xff.lst" + suffix).c_str()), 0);
  EXPECT_EQ(DumpByBytes(folder + "/f\xff.lst", &code), written);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"d\xff/", "d\xff/f\xff.lst", "d\xff/f\xff.lst.idx"}));
  // One that is not there is named as the log names it.
  said = DumpByBytes(folder + "/g\xff.lst", &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(said, "kw_list_dump: cannot read the list " + dir + "/d\\xff/g\\xff.lst (" + dir +
                      "/d\\xff/g\\xff.lst: No such file or directory)\n");
  EXPECT_EQ(said.find(replaced), std::string::npos);
}

// A verb whose list another process of the same user holds waits for it,
// saying once on standard error what it waits for; once the holder lets go
// it writes the list. One that waits its whole wait (shortened here) says
// what to do.
TEST_P(MailAgentProcess, AVerbWaitingForItsListSaysWhatItWaitsFor) {
  const std::string dir = nvtest::MakeTempDir("waits");
  const QString path = QString::fromStdString(dir + "/tree");
  const std::string list = QFile::encodeName(path).toStdString();
  ASSERT_TRUE(nvtest::WriteFile(list, ""));
  const QString waits = "LF waits for " + path + ": another process of this user or root holds it (it waits up to ";
  for (const bool letGo : {true, false}) {
    SCOPED_TRACE(letGo ? "the holder lets go" : "the holder stays");
    plat::WriterLock reader;
    bool anotherUser = false;
    ASSERT_EQ(reader.Lock(list, plat::WriterLock::Mode::Shared, anotherUser), plat::kSuccess);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!letGo) env.insert("NV_LIST_WAIT_MS", "2500");
    run.setProcessEnvironment(env);
    StartAgent(run, {"LF", path});
    QString said;
    while (!said.contains(waits) && run.state() == QProcess::Running) {
      run.waitForReadyRead(1000);
      said += QString::fromLocal8Bit(run.readAllStandardError());
    }
    ASSERT_TRUE(said.contains(waits)) << said.toStdString();
    if (letGo) reader.Unlock();
    const int code = ExitCode(run);
    said += QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_EQ(said.count(waits), 1) << said.toStdString();
    if (letGo) {
      EXPECT_EQ(code, 1) << said.toStdString();
      EXPECT_TRUE(said.contains(waits + "103 s)")) << said.toStdString();
    } else {
      EXPECT_EQ(code, -1);
      EXPECT_TRUE(said.contains(waits + "3 s)")) << said.toStdString();
      EXPECT_TRUE(said.contains("LF failed: cannot write " + path +
                                ": another process of this user or root holds it (end that process, or try "
                                "again); nothing was written"))
          << said.toStdString();
    }
  }
}

// A name under a list's journal that is none of the list's (a FIFO, a
// second name of another file) fails the verb writing the list anew before
// any byte, naming the journal, why, and what clears it: the earlier list
// there stays as it was, as does what stands at the journal's name.
TEST_P(MailAgentProcess, AListWhoseJournalIsNoneFailsNamingIt) {
  const std::string dir =
      QFileInfo(QString::fromStdString(nvtest::MakeTempDir("journal-none"))).canonicalFilePath().toStdString();
  ASSERT_TRUE(nvtest::WriteFile(dir + "/target", "kept"));
  const struct {
    const char* name;
    std::function<bool(const std::string&)> make;
    const char* words;
  } kCases[] = {
      {"fifo", [](const std::string& at) { return ::mkfifo(at.c_str(), 0600) == 0; }, "is not a regular file"},
      {"second-name", [&](const std::string& at) { return ::link((dir + "/target").c_str(), at.c_str()) == 0; },
       "has more than one name"},
  };
  // A list reached through a link at its name (an earlier list, by its own
  // name) has its journal beside the file the link leads to.
  for (const auto& c : kCases) {
    for (const int earlier : {1, 0, 2}) {
      const bool linked = earlier == 2;
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", an earlier list there" : ", a new list") +
                   (linked ? ", through a link" : ""));
      const QString list = QString::fromStdString(dir + "/" + c.name + (earlier ? "-earlier" : "") + (linked ? "-linked" : ""));
      const QString path = linked ? list + "-link" : list;
      if (earlier) {
        QProcess first;
        StartAgent(first, {"LF", list});
        ASSERT_EQ(ExitCode(first), 1);
        if (linked) {
      ASSERT_EQ(::symlink(QFile::encodeName(list).constData(), QFile::encodeName(path).constData()), 0);
    }
      }
      const auto before = nvtest::FolderBytes(dir);
      const std::string journal = QFile::encodeName(list + ".idx.jnl").toStdString();
      ASSERT_TRUE(c.make(journal));
      QProcess run;
      StartAgent(run, {"LF", path});
      EXPECT_EQ(ExitCode(run), -1);
      const QString said = QString::fromLocal8Bit(run.readAllStandardError());
      EXPECT_TRUE(said.contains("LF failed: cannot write " + path + ": its journal " + list + ".idx.jnl " +
                                c.words + " (remove it to write the list); nothing was written"))
          << said.toStdString();
      // Nothing was written: a new list leaves no file of its own either.
      auto after = nvtest::FolderBytes(dir);
      after.erase(QFile::encodeName(QFileInfo(list).fileName() + ".idx.jnl").toStdString());
      EXPECT_EQ(after, before);
      if (earlier) {
        QString why;
        EXPECT_TRUE(StringFile::ReadEntries(path, [](const QString&) {}, &why)) << why.toStdString();
      }
      ::unlink(journal.c_str());
    }
  }
  EXPECT_EQ(nvtest::ReadFile(dir + "/target"), "kept");
}

// An index under a list's name that is none of the list's (a file with
// another name too, that the list's writers never made) fails the verb,
// naming it, why and what clears it; nothing is written and the file stays
// as it was.
TEST_P(MailAgentProcess, AnIndexThatIsNoneOfTheListsFailsNamingIt) {
  // By the list's own name, and through a link at another name: the index
  // named is the one beside the file the list is.
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through a link" : "by its own name");
    const std::string dir =
        QFileInfo(QString::fromStdString(nvtest::MakeTempDir("index-none"))).canonicalFilePath().toStdString();
    const QString list = QString::fromStdString(dir + "/tree");
    const QString path = linked ? QString::fromStdString(dir + "/link") : list;
    QProcess first;
    StartAgent(first, {"LF", list});
    ASSERT_EQ(ExitCode(first), 1);
    if (linked) {
      ASSERT_EQ(::symlink(QFile::encodeName(list).constData(), QFile::encodeName(path).constData()), 0);
    }
    const std::string index = QFile::encodeName(list + ".idx").toStdString();
    ASSERT_EQ(::link(index.c_str(), (dir + "/elsewhere").c_str()), 0);
    const auto before = nvtest::FolderBytes(dir);
    QProcess run;
    StartAgent(run, {"LF", path});
    EXPECT_EQ(ExitCode(run), -1);
    const QString said = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_TRUE(said.contains(
        "LF failed: cannot write " + list +
        ".idx: it has more than one name (remove it to write the list); nothing was written"))
        << said.toStdString();
    EXPECT_EQ(nvtest::FolderBytes(dir), before);
  }
}

// Another user's hold on root's own list, left readable by all, keeps nothing
// from root, whatever became of the process that took it: the verb and the
// resident agent write the list whole at once, and a command sent meanwhile
// is answered.
TEST_P(MailAgentProcess, AnotherUsersHoldOnRootsOwnListKeepsNothingFromIt) {
  NVTEST_NEEDS_ROOT();
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string dir = nvtest::MakeTempDir("ours-held");
  ::chmod(dir.c_str(), 0755);
  const QString path = QString::fromStdString(dir + "/tree");
  auto readable = [&] {
    ::chmod(QFile::encodeName(path).constData(), 0644);
    ::chmod(QFile::encodeName(path + ".idx").constData(), 0644);
  };
  QProcess first;
  StartAgent(first, {"LF", path});
  ASSERT_EQ(ExitCode(first), 1);
  const QStringList whole = mailtest::ReadList(path);
  ASSERT_FALSE(whole.isEmpty());
  readable();
  using Kind = nvtest::NobodyHolds::Kind;
  const struct {
    const char* suffix;
    Kind kind;
  } kCases[] = {{"", Kind::Exclusive}, {".idx", Kind::TakerEnded}, {"", Kind::TurnedSetUid}};
  for (const auto& c : kCases) {
    const QString held = path + c.suffix;
    SCOPED_TRACE(held.toStdString() + " " + nvtest::NobodyHolds::Name(c.kind));
    nvtest::NobodyHolds holder(held.toStdString(), c.kind);
    ASSERT_TRUE(holder.Holds());
    QProcess run;
    StartAgent(run, {"LF", path});
    EXPECT_EQ(ExitCode(run), 1) << QString::fromLocal8Bit(run.readAllStandardError()).toStdString();
    EXPECT_EQ(mailtest::ReadList(path), whole);
    EXPECT_TRUE(holder.Alive());
  }
  StartAgent(agent_);
  WaitForAlive();
  uint64_t sender = 0;
  for (const auto& c : kCases) {
    const QString held = path + c.suffix;
    SCOPED_TRACE(held.toStdString() + " " + nvtest::NobodyHolds::Name(c.kind));
    nvtest::NobodyHolds holder(held.toStdString(), c.kind);
    ASSERT_TRUE(holder.Holds());
    SendFields(15100, ++sender, {path});
    Send(15001, ++sender);
    EXPECT_TRUE(Answer(15101, sender - 1));
    auto alive = inbox_.Next();
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->GetCommandID(), 15002u);
    EXPECT_EQ(mailtest::ReadList(path), whole);
    EXPECT_TRUE(holder.Alive());
  }
  Send(15000, ++sender);
  EXPECT_EQ(ExitCode(agent_), 0);
}

// A folder whose name an earlier build's killed verb might have left beside
// an output is nobody's business of the next verb: a folder of root's that
// the owner of the caller's folder renamed so keeps all it holds.
TEST_P(MailAgentProcess, AFolderNamedAsAnEarlierBuildsLeftoverIsLeftAlone) {
  NVTEST_NEEDS_ROOT();
  nvtest::TheirLinks at;
  ASSERT_TRUE(at.ok);
  ASSERT_EQ(::mkdir((at.home + "/rootpriv").c_str(), 0700), 0);
  ASSERT_TRUE(nvtest::WriteFile(at.home + "/rootpriv/keep", "x"));
  ASSERT_TRUE(nvtest::AsNobody(
      [&] { return ::rename((at.home + "/rootpriv").c_str(), (at.home + "/.kwverb-1-1-1").c_str()) == 0; }));
  QProcess run;
  StartAgent(run, {"LF", QString::fromStdString(at.home + "/k.lst")});
  EXPECT_EQ(ExitCode(run), 1);
  EXPECT_EQ(nvtest::ReadFile(at.home + "/.kwverb-1-1-1/keep"), "x");
}

// ---- A failed save names its path and why; a name's control characters are escaped.

// The second user reads the stores through its own registry, passes through
// the test's folders and keeps its log in a folder of its own.
void RegisterStoresForNobody(const QString& install, const QString& oe) {
  ::chmod(nvtest::PlatRoot().c_str(), 0711);
  const std::string theirHome = nvtest::PlatRoot() + "/home/" + std::to_string(nvtest::kNobodyUid);
  ::mkdir((nvtest::PlatRoot() + "/home").c_str(), 0755);
  ::mkdir(theirHome.c_str(), 0700);
  ASSERT_EQ(::chown(theirHome.c_str(), nvtest::kNobodyUid, nvtest::kNobodyGid), 0);
  ::mkdir((nvtest::PlatRoot() + "/registry").c_str(), 0755);
  ASSERT_EQ(::chmod((nvtest::PlatRoot() + "/registry").c_str(), 01777), 0);
  const std::string registry = install.toStdString() + "store.reg";
  nvtest::WriteFile(
      registry,
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Norvane\\MailStore]\n"
      "\"OERoot\"=\"" +
          oe.toStdString() + "\"\n\"Root\"=\"" + mailtest::StoreRoot().toStdString() + "\"\n");
  std::string imported;
  ASSERT_EQ(nvtest::RunProgramStderr("/usr/bin/setpriv",
                                     {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                      std::string(NV_BIN_DIR) + "/plat-reg", "import", registry},
                                     &imported),
            0)
      << imported;
}

// The message and the contact are written by the store's own save, which says
// nothing of why it made no file: the verb finds out from the folder. /proc
// takes no new file even from root, who may write anywhere else.
TEST_P(MailAgentProcess, MessageAndContactSavesIntoAFolderThatTakesNoFileSayWhy) {
  NVTEST_NEEDS_ROOT();
  RegisterStoresForNobody(install_, oe_);
  const struct {
    QStringList args;
    bool nobody;
    const char* reason;
  } rows[] = {
      {{"OSM", "Personal Folders\\Inbox", "1", "/proc/x.eml"},
       false,
       "its folder takes no new files"},
      {{"OSUC", "1", "/proc/x.vcf"}, false, "its folder takes no new files"},
      {{"OSM", "Personal Folders\\Inbox", "1", "/proc/x.eml"}, true, "permission denied"},
      {{"OSUC", "1", "/proc/x.vcf"}, true, "permission denied"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE((row.args.join(' ') + (row.nobody ? " as nobody" : " as root")).toStdString());
    QProcess run;
    if (row.nobody) {
      run.setProgram("/usr/bin/setpriv");
      run.setArguments(
          QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program_} + row.args);
    } else {
      run.setProgram(program_);
      run.setArguments(row.args);
    }
    run.start();
    ASSERT_TRUE(run.waitForStarted(5000));
    EXPECT_EQ(ExitCode(run), -1);
    const QString said = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_TRUE(said.startsWith("KWMailAgent: " + row.args[0] + " failed: cannot write " +
                                row.args.last() + ": " + row.reason + "; nothing was written"))
        << said.toStdString();
    EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
  }
}

// OSM, like the list and contact verbs, names the Redemption entries it
// lacks and the file they were looked for in.
TEST_P(MailAgentProcess, AMessageSaveWithoutItsRedemptionEntriesNamesThem) {
  nvtest::WriteFile((install_ + "CoreConf.ini").toStdString(),
                    QStringLiteral(R"([{"name":"APP_NAME","value":"%1","description":""},
                        {"name":"CLIENT_NAME","value":"Hoardline","description":""}])")
                        .arg(GetParam().program)
                        .toStdString());
  const QString entry =
      QString(GetParam().program) == "KWMailAgent" ? "REDEMPTION_32_DLL" : "REDEMPTION_64_DLL";
  QProcess run;
  StartAgent(run, {"OSM", "Personal Folders\\Inbox", "1", out_ + "osm.eml"});
  EXPECT_EQ(ExitCode(run), -1);
  const QString said = QString::fromLocal8Bit(run.readAllStandardError());
  EXPECT_TRUE(said.startsWith(
      "KWMailAgent: OSM failed: the Redemption safe item cannot be named: " + install_ +
      "CoreConf.ini has no " + entry + " entry and no REDEMPTION_CLASSPREFIX entry"))
      << said.toStdString();
  EXPECT_TRUE(said.contains("; nothing was written;")) << said.toStdString();
  EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
  EXPECT_FALSE(QFile::exists(out_ + "osm.eml"));
}

// A verb that reads a file names it: with what kept it from being read, or
// beside the reason its operation gave; a restore whose folder cannot be
// made names the folder.
TEST_P(MailAgentProcess, AVerbThatReadsAFileNamesItAndWhy) {
  nvtest::WriteFile((out_ + "junk.xml").toStdString(), "not xml");
  nvtest::WriteFile((out_ + "junk.eml").toStdString(), "");
  QDir().mkdir(out_ + "folder.xml");
  const struct {
    QStringList args;
    const char* faults;
    QString said;
  } rows[] = {
      {{"ORUCX", out_ + "none.xml"},
       nullptr,
       "ORUCX failed: cannot read " + out_ + "none.xml: no such file or folder;"},
      {{"ORUCT", out_ + "folder.xml"},
       nullptr,
       "ORUCT failed: cannot read " + out_ + "folder.xml: it is a folder;"},
      {{"ORUCX", out_ + "junk.xml"},
       nullptr,
       "ORUCX failed: " + out_ + "junk.xml: could not fill XML doc with file content;"},
      {{"ORM", out_ + "none.eml", "Personal Folders\\Inbox"},
       nullptr,
       "ORM failed: cannot read " + out_ + "none.eml: no such file or folder;"},
      {{"ORM", out_ + "junk.eml", "Personal Folders\\Inbox"},
       nullptr,
       "ORM failed: " + out_ + "junk.eml: can't import eml into Redemption.SafeMailItem;"},
      {{"ORM", out_ + "junk.eml", "Personal Folders\\Inbox\\New"},
       "Folders:Add",
       "ORM failed: the folder \"Personal Folders\\Inbox\\New\" could not be found or made;"},
      {{"R", "1", out_ + "none.eml"},
       nullptr,
       "R failed: cannot read " + out_ + "none.eml: no such file or folder;"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.join(' ').toStdString());
    QProcess run;
    if (row.faults) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("NV_AX_FAULTS", row.faults);
      run.setProcessEnvironment(env);
    }
    StartAgent(run, row.args);
    EXPECT_EQ(ExitCode(run), -1);
    const QString said = QString::fromLocal8Bit(run.readAllStandardError());
    EXPECT_TRUE(said.startsWith("KWMailAgent: " + row.said)) << said.toStdString();
    EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
  }
}

// A name's control characters reach standard error escaped: the line stays
// one, forges no second one and sends the terminal nothing; letters beyond
// ASCII stay as they are.
TEST_P(MailAgentProcess, AVerbShowsANamesControlCharactersEscaped) {
  const QByteArray forged = "été\x1b[2K\rKWMailAgent: LF succeeded\n";
  const QByteArray shown = "été\\033[2K\\rKWMailAgent: LF succeeded\\n";
  const struct {
    QList<QByteArray> args;
    QByteArray said;
  } rows[] = {
      // Refused before it runs: the list's folder is not there.
      {{"LF", QFile::encodeName(out_) + forged + "/lf.lst"},
       "LF refused: the folder of " + QFile::encodeName(out_) + shown + "/lf.lst does not exist"},
      // Run and failed: the folder path leads nowhere.
      {{"OLM", "Personal Folders\\" + forged, QFile::encodeName(out_) + "olm.lst"},
       "OLM failed: the folder \"Personal Folders\\" + shown + "\" was not found"},
      // Refused for an argument that is no number.
      {{"L", forged, QFile::encodeName(out_) + "l.lst"},
       "a store id is a number, not \"" + shown + "\""},
  };
  for (const auto& row : rows) {
    QStringList args;
    for (const QByteArray& a : row.args) args << QFile::decodeName(a);
    SCOPED_TRACE(row.said.toStdString());
    QProcess run;
    StartAgent(run, args);
    EXPECT_EQ(ExitCode(run), -1);
    const QByteArray said = run.readAllStandardError();
    EXPECT_TRUE(said.startsWith("KWMailAgent: " + row.said)) << said.toStdString();
    EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
    EXPECT_FALSE(said.contains('\x1b') || said.contains('\r')) << said.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, MailAgentProcess,
                         ::testing::Values(Variant{"KWMailAgent64", "Software\\Wow6432Node\\"},
                                           Variant{"KWMailAgent", "Software\\"}),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
