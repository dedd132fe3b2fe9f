// Stores past what one process may hold: more folders than it may have
// descriptors open, and files far larger than the store reads, each verb run
// under the limit (prlimit) as the agent may meet it on a machine. A verb
// lists every folder of a store however many there are, and ends a file past
// its bound with its line: never a signal, an abort or a crash dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <set>
#include <string>
#include <vector>

#include "AgentRun.h"
#include "MailTestSupport.h"
#include "ProcessSupport.h"
#include "TestSupport.h"

namespace {

using mailtest::SaysFailed;

class LargeStores : public ::testing::Test {
 protected:
  void SetUp() override { out_ = nvtest::MakeTempDir("out") + "/"; }
  // An agent that crashed may have started its report: nothing stays.
  void TearDown() override { nvtest::KillProcessesUnderPlatRoot(); }
  mailtest::InstalledAgent agent_;
  std::string out_;
};

// 1,100 sub-folders, each with its ".folder", beside the sample folders of
// the Outlook Express store's root and of the Outlook store "Archives": LF
// and OFL, allowed 1,024 descriptors, list them all.
TEST_F(LargeStores, AStoreOfMoreFoldersThanDescriptorsIsListedWhole) {
  constexpr int kFolders = 1100;
  const std::string oe = mailtest::InstallSampleOEStore().toStdString();
  const std::string archives = mailtest::InstallSampleStore().toStdString() + "/2-archives";
  std::set<QString> oeWanted, outlookWanted;
  for (int i = 1; i <= kFolders; ++i) {
    const std::string name = "M" + std::to_string(10000 + i).substr(1);
    const int id = 1000 + i;
    ASSERT_TRUE(std::filesystem::create_directory(oe + "/" + name));
    ASSERT_TRUE(nvtest::WriteFile(oe + "/" + name + "/.folder",
                                  "Name=" + name + "\nId=" + std::to_string(id) + "\n"));
    oeWanted.insert(QString::fromStdString(std::to_string(id) + "|" + name + "|0"));
    ASSERT_TRUE(std::filesystem::create_directory(archives + "/" + name));
    ASSERT_TRUE(nvtest::WriteFile(archives + "/" + name + "/.folder", "DefaultItemType=0\n"));
    outlookWanted.insert(QString::fromStdString("|" + name + "|3"));
  }
  const struct {
    std::vector<std::string> args;
    int sampleEntries;  // the sample store's own folders in the list
  } runs[] = {{{"LF", out_ + "lf"}, 5}, {{"OFL", out_ + "ofl"}, 9}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args.front());
    const mailtest::VerbEnd end = agent_.Verb(run.args, {"/usr/bin/prlimit", "--nofile=1024:1024"});
    EXPECT_EQ(end.code, 1) << end.said;
    const QStringList listed = mailtest::ReadList(QString::fromStdString(run.args.back()));
    EXPECT_EQ(listed.size(), run.sampleEntries + kFolders);
    // Every folder, once; the Outlook list numbers them in its walk's order.
    std::set<QString> found;
    for (const QString& entry : listed)
      found.insert(run.args.front() == "LF" ? entry : entry.mid(entry.indexOf('|')));
    QStringList missing;
    for (const QString& wanted : run.args.front() == "LF" ? oeWanted : outlookWanted)
      if (!found.count(wanted)) missing.append(wanted);
    EXPECT_TRUE(missing.isEmpty())
        << missing.size() << " missing, from " << missing.value(0).toStdString();
  }
}

// A message of 1 GiB and a ".folder" of 1 GiB (sparse, holding nothing), in
// an agent allowed 3 GiB of address space: the verbs that would read them
// end with the bound's line naming the file, whole.
TEST_F(LargeStores, AStoreFilePastItsBoundEndsTheVerbWithItsLine) {
  const struct {
    const char* store;  // "oe" or "outlook"
    const char* file;   // below the store's root
    std::vector<std::string> args;
    // OLM ends with 0 where the Inbox it starts from cannot be had.
    int code = 255;
  } rows[] = {
      {"outlook", "1-personal/Inbox/0002.eml", {"OLM", "Personal Folders\\Inbox", out_ + "olm"}},
      {"outlook", "1-personal/Inbox/.folder", {"OLM", "Personal Folders\\Inbox", out_ + "olm"}, 0},
      {"oe", "1-inbox/0001.eml", {"L", "1", out_ + "l"}},
      {"oe", "1-inbox/.folder", {"L", "1", out_ + "l"}},
      {"oe", "2-sent/.folder", {"LF", out_ + "lf"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front() + " over " + row.file);
    const QString root = std::string(row.store) == "oe" ? mailtest::InstallSampleOEStore()
                                                        : mailtest::InstallSampleStore();
    const std::string at = root.toStdString() + "/" + row.file;
    ASSERT_EQ(::truncate(at.c_str(), 1LL << 30), 0);
    const mailtest::VerbEnd end = agent_.Verb(row.args, {"/usr/bin/prlimit", "--as=3221225472"});
    EXPECT_EQ(end.code, row.code) << end.said;
    EXPECT_TRUE(SaysFailed(end.said, row.args.front(), at, "is larger than the store reads"))
        << end.said;
    EXPECT_EQ(end.said.find("terminate called"), std::string::npos) << end.said;
    EXPECT_FALSE(mailtest::TakeCrashDumps());
  }
}

// A restore's source past what the store takes (a sparse message of 257 MiB,
// a sparse contact file of 2 MiB), in an agent allowed 3 GiB of address
// space: each restore ends with the bound's line, the store byte for byte as
// it was, and the source never read whole.
TEST_F(LargeStores, ARestoreSourcePastItsBoundEndsTheVerbWithItsLine) {
  const std::string outlook = mailtest::InstallSampleStore().toStdString();
  const std::string oe = mailtest::InstallSampleOEStore().toStdString();
  const std::string message = out_ + "big.eml", contact = out_ + "big.contact";
  ASSERT_TRUE(nvtest::WriteFile(message, "Subject: big\r\n\r\nbody\r\n"));
  ASSERT_EQ(::truncate(message.c_str(), 257LL << 20), 0);
  ASSERT_TRUE(nvtest::WriteFile(contact, "#contact-file 1\nFullName=Big\n"));
  ASSERT_EQ(::truncate(contact.c_str(), 2LL << 20), 0);
  const auto inbox = nvtest::FolderBytes(outlook + "/1-personal/Inbox");
  const auto contacts = nvtest::FolderBytes(outlook + "/1-personal/Contacts");
  const auto oeInbox = nvtest::FolderBytes(oe + "/1-inbox");
  const std::vector<std::string> runs[] = {
      {"ORM", message, "Personal Folders\\Inbox"},
      {"R", "1", message},
      {"ORUCT", contact},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front());
    const mailtest::VerbEnd end = agent_.Verb(args, {"/usr/bin/prlimit", "--as=3221225472"});
    EXPECT_EQ(end.code, 255) << end.said;
    EXPECT_NE(end.said.find(args.front() + " failed: "), std::string::npos) << end.said;
    EXPECT_NE(end.said.find("larger than the store takes"), std::string::npos) << end.said;
    EXPECT_EQ(end.said.find("terminate called"), std::string::npos) << end.said;
    EXPECT_FALSE(mailtest::TakeCrashDumps());
  }
  EXPECT_EQ(nvtest::FolderBytes(outlook + "/1-personal/Inbox"), inbox);
  EXPECT_EQ(nvtest::FolderBytes(outlook + "/1-personal/Contacts"), contacts);
  EXPECT_EQ(nvtest::FolderBytes(oe + "/1-inbox"), oeInbox);
}

}  // namespace
