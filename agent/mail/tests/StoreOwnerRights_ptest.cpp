// Root's agent over a store of another user's ("nobody") acts with that
// user's rights: what it makes there belongs to that user as if the user had
// made it, and it reads and writes there only what that user could, never a
// file of a third user's that nobody reached through a link of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "AgentRun.h"
#include "MailTestSupport.h"
#include "TestSupport.h"
#include "TheirLinks.h"

namespace {

using mailtest::AsNobody;
using mailtest::SaysFailed;

class StoreOwnerRights : public ::testing::Test {
 protected:
  void SetUp() override {
    NVTEST_NEEDS_ROOT();
    out_ = nvtest::MakeTempDir("out") + "/";
    ASSERT_TRUE(nvtest::WriteFile(out_ + "in.eml", "Subject: restored by root\r\n\r\nbody\r\n"));
  }
  mailtest::InstalledAgent agent_;
  std::string out_;
};

// The folder a restore makes in nobody's Inbox, the folder's counter and the
// message are nobody's and its group's (those of the folder they go into),
// whatever root's umask: writable by their owner alone. Nobody then adds a
// file there, reads the message and removes the folder; a third user writes
// neither the folder nor the message.
TEST_F(StoreOwnerRights, WhatRootMakesInTheirStoreIsTheirs) {
  for (const char* mask : {"077", "000"}) {
    SCOPED_TRACE(std::string("umask ") + mask);
    const mailtest::NobodysStores stores;
    ASSERT_TRUE(stores.ok);
    const mailtest::VerbEnd end =
        agent_.Verb({"ORM", out_ + "in.eml", "Personal Folders\\Inbox\\RootNew"},
                    {"/bin/sh", "-c", std::string("umask ") + mask + " && exec \"$0\" \"$@\""});
    ASSERT_EQ(end.code, 1) << end.said;
    const std::string made = stores.outlook + "/1-personal/Inbox/RootNew";
    std::string message;
    for (const auto& e : std::filesystem::directory_iterator(made))
      if (e.path().extension() == ".eml") message = e.path().string();
    ASSERT_FALSE(message.empty());
    for (const std::string& path : {made, made + "/.folder", message}) {
      SCOPED_TRACE(path);
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, nvtest::kNobodyUid);
      EXPECT_EQ(st.st_gid, nvtest::kNobodyGid);
      EXPECT_EQ(st.st_mode & 022, 0u) << std::oct << st.st_mode;
      EXPECT_EQ(st.st_mode & 0600, 0600u) << std::oct << st.st_mode;
    }
    EXPECT_NE(mailtest::AsUser(mailtest::kThirdUid, "touch '" + made + "/third'"), 0);
    EXPECT_NE(mailtest::AsUser(mailtest::kThirdUid, ": >>'" + message + "'"), 0);
    EXPECT_EQ(AsNobody("touch '" + made + "/added' && cat '" + message + "' >/dev/null && rm -r '" +
                       made + "'"),
              0);
    EXPECT_FALSE(std::filesystem::exists(made));
  }
}

// Nobody's Inbox sub-folder "Projects" (and its Outlook Express Inbox) is
// nobody's link to a folder of a third user's that nobody may write: of
// group nogroup and 2770, or sticky and open to all. The third user's own
// ".folder" (with a line of its own) and message there are its alone (0600).
// Root's verbs read none of them and replace nothing: each ends with the line
// naming what it could not read, and the folder stays as it was.
TEST_F(StoreOwnerRights, RootReadsAndWritesOnlyWhatTheStoresOwnerCould) {
  const std::string secret = "the third user's private subject";
  // The link in each store, and the third user's ".folder" there.
  const struct {
    const char* folder;
    const char* folderFile;
  } outlook{"1-personal/Inbox/Projects", "Name=Projects\nSecret=x\n"},
      oe{"1-inbox", "Name=Inbox\nId=1\nSpecialFolder=1\nSecret=x\n"};
  const struct {
    bool oe;
    std::vector<std::string> args;
  } rows[] = {
      {false, {"ORM", out_ + "in.eml", "Personal Folders\\Inbox\\Projects"}},
      {false, {"OLM", "Personal Folders\\Inbox\\Projects", out_ + "list"}},
      {false, {"OSM", "Personal Folders\\Inbox\\Projects", "1", out_ + "saved.eml"}},
      {true, {"LF", out_ + "list"}},
      {true, {"R", "1", out_ + "in.eml"}},
      {true, {"L", "1", out_ + "list"}},
      {true, {"S", "1", "1", out_ + "saved.eml"}},
  };
  for (const mode_t mode : {02770, 01777}) {
    for (const auto& row : rows) {
      const auto& at = row.oe ? oe : outlook;
      SCOPED_TRACE(row.args.front() + " over a " + (mode == 02770 ? "2770" : "1777") +
                   " folder at " + at.folder);
      const mailtest::NobodysStores stores;
      ASSERT_TRUE(stores.ok);
      const std::string theirs = mailtest::ThirdUsersFolder("private", 0700);
      ASSERT_FALSE(theirs.empty());
      ASSERT_TRUE(nvtest::WriteFile(theirs + "/.folder", at.folderFile));
      ASSERT_TRUE(
          nvtest::WriteFile(theirs + "/0001.eml", "Subject: " + secret + "\r\n\r\nbody\r\n"));
      for (const char* file : {"/.folder", "/0001.eml"}) {
        ASSERT_EQ(::chown((theirs + file).c_str(), mailtest::kThirdUid, nvtest::kNobodyGid), 0);
        ASSERT_EQ(::chmod((theirs + file).c_str(), 0600), 0);
      }
      ASSERT_EQ(::chmod(theirs.c_str(), mode), 0);
      const std::string link = (row.oe ? stores.oe : stores.outlook) + "/" + at.folder;
      ASSERT_TRUE(mailtest::NobodysLinkInPlaceOf(link, theirs));
      const auto before = nvtest::FolderBytes(theirs);
      std::filesystem::remove(out_ + "list");
      std::filesystem::remove(out_ + "saved.eml");

      const mailtest::VerbEnd end = agent_.Verb(row.args);
      EXPECT_EQ(end.code, 255) << end.said;
      EXPECT_TRUE(SaysFailed(end.said, row.args.front(), link + "/", "Permission denied"))
          << end.said;
      EXPECT_EQ(nvtest::FolderBytes(theirs), before);
      struct stat st {};
      ASSERT_EQ(::lstat((theirs + "/.folder").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, mailtest::kThirdUid);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << st.st_mode;
      EXPECT_EQ(nvtest::ReadFile(out_ + "list").find(secret), std::string::npos);
      EXPECT_FALSE(std::filesystem::exists(out_ + "saved.eml"));
    }
  }
}

}  // namespace
