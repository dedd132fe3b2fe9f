// A folder or file of a mail store that a verb may not follow or cannot read
// ends every verb that needed it, failed (-1), with one line naming it and
// why: never an empty list, a count of 0 or a folder said to be missing. The
// agent runs as root, as the backup client starts it, over stores that
// belong to the second user "nobody" or to root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AgentRun.h"
#include "MailTestSupport.h"
#include "TestSupport.h"
#include "TheirLinks.h"
#include "agent/mail/automation/MailStore.h"

namespace {

using mailtest::SaysFailed;

class StoreRefusals : public ::testing::Test {
 protected:
  void SetUp() override {
    NVTEST_NEEDS_ROOT();
    out_ = nvtest::MakeTempDir("out") + "/";
  }
  mailtest::InstalledAgent agent_;
  std::string out_;
};

// A folder of nobody's store that is nobody's link to a folder of a third
// user's it could not write (the rule refuses the link), or a folder nobody
// keeps closed to all (000: root acts over the store with nobody's rights, so
// it cannot list it either): the message verbs of that folder and the
// contact list of the contacts folder end with the folder's line.
TEST_F(StoreRefusals, AFolderTheVerbMayNotFollowOrCannotReadEndsItWithItsLine) {
  const std::string samples = std::string(NV_SAMPLES_DIR) + "/mailstore/1-personal/";
  const struct {
    const char* folder;  // below the store's first store
    bool link;           // else closed to all
    std::vector<std::string> args;
  } rows[] = {
      {"Inbox/Projects", true, {"OLM", "Personal Folders\\Inbox\\Projects", out_ + "olm"}},
      {"Inbox/Projects", true, {"OSM", "Personal Folders\\Inbox\\Projects", "1", out_ + "osm.eml"}},
      {"Contacts", true, {"OLC", out_ + "olc"}},
      {"Deleted Items", false, {"OLM", "Personal Folders\\Deleted Items", out_ + "olm"}},
      {"Deleted Items", false, {"OSM", "Personal Folders\\Deleted Items", "1", out_ + "osm.eml"}},
      {"Contacts", false, {"OLC", out_ + "olc"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front() + (row.link ? " through a refused link at " : " in a closed ") +
                 row.folder);
    const mailtest::NobodysStores stores;
    ASSERT_TRUE(stores.ok);
    const std::string at = stores.outlook + "/1-personal/" + row.folder;
    if (row.link) {
      // The third user's folder of three messages (or of the contacts).
      const std::string from =
          samples + (std::string(row.folder) == "Contacts" ? "Contacts" : "Deleted Items");
      const std::string theirs = mailtest::ThirdUsersFolder("folder", 0755, from);
      ASSERT_FALSE(theirs.empty());
      ASSERT_TRUE(mailtest::NobodysLinkInPlaceOf(at, theirs));
    } else {
      ASSERT_EQ(::chmod(at.c_str(), 0), 0);
    }
    std::filesystem::remove(out_ + "osm.eml");
    const mailtest::VerbEnd end = agent_.Verb(row.args);
    EXPECT_EQ(end.code, 255) << end.said;
    EXPECT_TRUE(SaysFailed(end.said, row.args.front(), at,
                           row.link ? "is reached through a link" : "cannot be read"))
        << end.said;
    EXPECT_FALSE(std::filesystem::exists(out_ + "osm.eml"));
  }
}

// A folder standing under a message's name is no message, nor a sub-folder
// of the store: the Inbox's list ends with its line, and the folder tree
// lists every folder but that one.
TEST_F(StoreRefusals, AFolderAtAMessagesNameIsNeitherMessageNorSubFolder) {
  const std::string store = mailtest::InstallSampleStore().toStdString();
  const std::string at = store + "/1-personal/Inbox/0004.eml";
  ASSERT_TRUE(std::filesystem::remove(at));
  ASSERT_TRUE(std::filesystem::create_directory(at));
  const mailtest::VerbEnd olm = agent_.Verb({"OLM", "Personal Folders\\Inbox", out_ + "olm"});
  EXPECT_EQ(olm.code, 255) << olm.said;
  EXPECT_TRUE(SaysFailed(olm.said, "OLM", at, "is a folder")) << olm.said;
  const mailtest::VerbEnd ofl = agent_.Verb({"OFL", out_ + "ofl"});
  EXPECT_EQ(ofl.code, 1) << ofl.said;
  EXPECT_EQ(mailtest::ReadList(QString::fromStdString(out_ + "ofl")).join('\n').toStdString(),
            "2|Personal Folders|0\n3|Deleted Items|2\n4|Inbox|2\n5|Projects|4\n6|Archive 2011|5\n"
            "5|Sent Items|2\n3|Archives|0\n4|2010|3\n5|2011|3");
}

// Nobody's link in its Inbox to a folder of root's it cannot even look at:
// the look that fails tells nothing of what stands there, so the folder tree
// ends with the link's line and never leaves the link out as no folder.
TEST_F(StoreRefusals, ALinkWhoseEndCannotBeLookedAtIsNoMissingFolder) {
  const mailtest::NobodysStores stores;
  ASSERT_TRUE(stores.ok);
  const std::string mine = nvtest::MakeTempDir("roots");
  ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
  ASSERT_TRUE(std::filesystem::create_directory(mine + "/private"));
  const std::string at = stores.outlook + "/1-personal/Inbox/Hidden";
  ASSERT_TRUE(nvtest::LinkAsNobody(mine + "/private", at));
  const mailtest::VerbEnd end = agent_.Verb({"OFL", out_ + "ofl"});
  EXPECT_EQ(end.code, 255) << end.said;
  EXPECT_TRUE(SaysFailed(end.said, "OFL", at, "")) << end.said;
}

// The Outlook Express store's root named by nobody's link to a folder of a
// third user's that nobody could not write: every verb of that store ends
// with the line naming the root and the link, and nothing there changes.
TEST_F(StoreRefusals, AnOEStoreRootReachedThroughARefusedLinkEndsEveryOEVerb) {
  const mailtest::NobodysStores stores;
  ASSERT_TRUE(stores.ok);
  const std::string theirs = mailtest::ThirdUsersFolder("oestore", 0755, stores.oe);
  ASSERT_FALSE(theirs.empty());
  const std::string home = nvtest::NobodysTempFolder("oe-link");
  ASSERT_FALSE(home.empty());
  const std::string root = home + "/oestore";
  ASSERT_TRUE(nvtest::LinkAsNobody(theirs, root));
  ASSERT_TRUE(ax::SetOEStoreRoot(QString::fromStdString(root)));
  ASSERT_TRUE(nvtest::WriteFile(out_ + "in.eml", "Subject: restored\r\n\r\nbody\r\n"));
  const auto before = nvtest::FolderBytes(theirs + "/1-inbox");
  const std::vector<std::string> runs[] = {
      {"LF", out_ + "lf"},         {"B", out_ + "b"},
      {"L", "1", out_ + "l"},      {"S", "1", "1", out_ + "s.eml"},
      {"R", "1", out_ + "in.eml"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front());
    const mailtest::VerbEnd end = agent_.Verb(args);
    EXPECT_EQ(end.code, 255) << end.said;
    EXPECT_TRUE(SaysFailed(end.said, args.front(), root, "is reached through a link")) << end.said;
  }
  EXPECT_FALSE(std::filesystem::exists(out_ + "s.eml"));
  EXPECT_EQ(nvtest::FolderBytes(theirs + "/1-inbox"), before);
}

}  // namespace
