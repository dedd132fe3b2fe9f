// The restores (a message into an Outlook folder, into one they make, into an
// Outlook Express folder; a contact from its document and from its file)
// meeting a failed write at each of their writes in turn, a failed flush, a
// failed close and a failed folder flush: the word matches the store. A
// restore that answers false leaves every file of the stores byte for byte
// as before (no item, no counter, no empty contact, no folder made for it);
// one that answers true added its item once, whole.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "FaultyFileSystem.h"
#include "MailTestSupport.h"
#include "TestSupport.h"
#include "agent/mail/C_KWMailAgentCore.h"
#include "agent/mail/OutlookContacts.h"
#include "agent/mail/OutlookExpress.h"
#include "agent/mail/OutlookFolders.h"
#include "agent/mail/OutlookMessages.h"
#include "agent/mail/OutlookSession.h"
#include "agent/mail/automation/AxCom.h"
#include "agent/mail/automation/AxObject.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Every file and folder below `dir`, by its path from there, with its bytes.
Files Snapshot(const std::string& dir) {
  Files files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_directory()) {
      files[name] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return files;
}

// What the restore changed: the paths new, changed or gone.
struct Change {
  std::vector<std::string> added, changed, gone;
};

Change Compare(const Files& was, const Files& is) {
  Change c;
  for (const auto& [name, bytes] : was) {
    const auto it = is.find(name);
    if (it == is.end()) c.gone.push_back(name);
    else if (it->second != bytes) c.changed.push_back(name);
  }
  for (const auto& [name, bytes] : is)
    if (!was.count(name)) c.added.push_back(name);
  return c;
}

std::string Text(const Change& c) {
  std::string t;
  for (const auto& n : c.added) t += "new " + n + "\n";
  for (const auto& n : c.changed) t += "changed " + n + "\n";
  for (const auto& n : c.gone) t += "gone " + n + "\n";
  return t;
}

struct Restore {
  const char* name;
  // The store's root (below which everything is compared) from a fresh copy.
  std::function<QString()> install;
  // Runs the restore; its answer.
  std::function<bool(const QString& root)> run;
  // The folder the item goes into, from the root; and a folder the restore
  // makes for it (empty when none).
  std::string folder, made;
  // A part of the restored item's bytes.
  std::string holds;
};

class RestoreFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ax::CoInitialize();
    mailtest::BootCentre();
    mailtest::SetCancel("0");
    dllBaseName = "Redemption.";
    safeClassPrefix = "Safe";
    in_ = QString::fromStdString(nvtest::MakeTempDir("in")) + "/";
    nvtest::WriteFile((in_ + "msg.eml").toStdString(), "Subject: restored here\r\n\r\nbody\r\n");
    nvtest::WriteFile((in_ + "in.xml").toStdString(), "<contact><fullname>5A6F65</fullname></contact>");
    nvtest::WriteFile((in_ + "in.contact").toStdString(), "#contact-file 1\nFullName=Zoe Contact\n");
  }
  void TearDown() override { ax::CoUninitialize(); }

  std::vector<Restore> Restores() const {
    const QString message = in_ + "msg.eml";
    auto intoOutlook = [message](const QString& path) {
      return [message, path](const QString&) {
        AxObject* folder = CreateOutlookFolder(path);
        const bool ok = folder && RestoreOutlookMessage(folder, message);
        CloseOutlookSession();
        return ok;
      };
    };
    auto outlook = [] { return mailtest::InstallSampleStore(); };
    return {
        {"ORM into the Inbox", outlook, intoOutlook("Personal Folders\\Inbox"), "1-personal/Inbox", "", "restored here"},
        {"ORM into a folder it makes", outlook, intoOutlook("Personal Folders\\Inbox\\New"), "1-personal/Inbox/New",
         "1-personal/Inbox/New", "restored here"},
        {"R into folder 1", [] { return mailtest::InstallSampleOEStore(); },
         [message](const QString&) { return RestoreOEMessage(message, 1); }, "1-inbox", "", "restored here"},
        {"ORUCX", outlook, [this](const QString&) { return RestoreOutlookContactFromXML(in_ + "in.xml"); },
         "1-personal/Contacts", "", "FullName=Zoe"},
        {"ORUCT", outlook, [this](const QString&) { return RestoreOutlookContactFromTNEF(in_ + "in.contact"); },
         "1-personal/Contacts", "", "FullName=Zoe Contact"},
    };
  }

  // Runs the restore on a fresh store with the fault set; what is wrong, or
  // "" when the word matches the store. `writes` receives how many writes it made.
  std::string Judge(const Restore& r, const std::function<void(nvtest::FaultyFileSystem&)>& fault,
                    int* writes = nullptr) {
    const QString root = r.install();
    const Files was = Snapshot(root.toStdString());
    bool answered = false;
    {
      nvtest::FaultyFileSystem files;
      fault(files);
      answered = r.run(root);
      if (writes) *writes = files.Writes();
    }
    const Change c = Compare(was, Snapshot(root.toStdString()));
    if (!answered) return c.added.empty() && c.changed.empty() && c.gone.empty() ? "" : "said not written, but\n" + Text(c);
    // Written: one new item (and the folder made for it), the folder's counter
    // at most changed, nothing gone.
    std::string wrong;
    size_t items = 0;
    const Files now = Snapshot(root.toStdString());
    for (const auto& n : c.added) {
      if (n == r.made || n == r.made + "/.folder") continue;
      if (fs::path(n).parent_path().string() == r.folder && now.at(n).find(r.holds) != std::string::npos) {
        ++items;
        continue;
      }
      wrong += "new " + n + "\n";
    }
    for (const auto& n : c.changed)
      if (n != r.folder + "/.folder") wrong += "changed " + n + "\n";
    for (const auto& n : c.gone) wrong += "gone " + n + "\n";
    if (items != 1) wrong += "said written, with " + std::to_string(items) + " items restored\n";
    return wrong;
  }

  QString in_;
};

TEST_F(RestoreFaults, TheWordMatchesTheStore) {
  for (const Restore& r : Restores()) {
    SCOPED_TRACE(r.name);
    // Without a fault, then each of its writes failing in turn.
    int writes = 0;
    EXPECT_EQ(Judge(r, [](nvtest::FaultyFileSystem&) {}, &writes), "");
    EXPECT_GT(writes, 0);
    for (int nth = 1; nth <= writes; ++nth)
      EXPECT_EQ(Judge(r, [nth](nvtest::FaultyFileSystem& f) { f.FailWrite(nth); }), "") << "write " << nth;
    const struct {
      const char* fault;
      std::function<void(nvtest::FaultyFileSystem&)> set;
    } faults[] = {
        {"a failed flush of each file", [](nvtest::FaultyFileSystem& f) { f.FailFsync(); }},
        {"a failed close of each file", [](nvtest::FaultyFileSystem& f) { f.FailClose(); }},
        {"a failed flush of each folder", [](nvtest::FaultyFileSystem& f) { f.FailFolderSync(); }},
        {"a full disk at the second write", [](nvtest::FaultyFileSystem& f) { f.DiskFullAt(2); }},
    };
    for (const auto& f : faults) EXPECT_EQ(Judge(r, f.set), "") << f.fault;
  }
}

// A restore that fails in a folder it made below an empty folder that was
// there before takes away the level it made, and only that one.
TEST_F(RestoreFaults, AFailedRestoreRemovesOnlyTheLevelsItMade) {
  const QString inbox = mailtest::InstallSampleStore() + "/1-personal/Inbox";
  ASSERT_TRUE(QDir().mkpath(inbox + "/Empty"));
  // A message that holds nothing is no message to restore.
  nvtest::WriteFile((in_ + "empty.eml").toStdString(), "");
  AxObject* folder = CreateOutlookFolder("Personal Folders\\Inbox\\Empty\\New");
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(QFileInfo(inbox + "/Empty/New").isDir());
  EXPECT_FALSE(RestoreOutlookMessage(folder, in_ + "empty.eml"));
  CloseOutlookSession();
  EXPECT_FALSE(QFileInfo::exists(inbox + "/Empty/New"));
  EXPECT_TRUE(QFileInfo(inbox + "/Empty").isDir());
}

}  // namespace
