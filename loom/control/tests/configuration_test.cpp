// Reading product configuration files, merging them and turning entries into
// component paths.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "PlainUser.h"
#include "ProcessSupport.h"
#include "TestSupport.h"
#include "loom/control/ProductConfiguration.h"

namespace {

// Checks how product configuration XML becomes entries, how the entries of several families merge,
// and which component files those entries may name. XML text goes through Read into a Manager,
// which hands the reader one configuration per family and so shows afterwards which families a
// load touched; Values then lists what a type yields in lookup order. Capture diverts the Qt log
// while it lives, so a test creates it before the call whose lines it compares. The last two tests
// act as a second user as well, which takes root, and are skipped otherwise.
class Manager : public IConfigurationManager {
 public:
  // The map owns the configurations made in AccessConfiguration, so a pointer obtained there dies
  // with the Manager.
  ~Manager() override { qDeleteAll(families); }
  ProductConfiguration* AccessConfiguration(int id) override {
    // Created on first access and then kept, so a number is in the map exactly when somebody asked
    // for that family. The header test relies on it: a rejected file must leave the map empty,
    // while a file without an id shows up as family 0.
    if (!families.contains(id)) families.insert(id, new ProductConfiguration);
    return families.value(id);
  }
  ProductConfiguration* GetFullConfiguration() override { return &full; }
  QHash<int, ProductConfiguration*> families;
  ProductConfiguration full;
};

ProductConfiguration* Read(Manager& m, const QByteArray& xml, bool* ok = nullptr) {
  QBuffer buffer;
  // The data has to be set before open: QBuffer ignores setData once it is open.
  buffer.setData(xml);
  buffer.open(QIODevice::ReadOnly | QIODevice::Text);
  bool dummy = false;
  // The reader gets a valid flag pointer even when the caller passed none. The path is just the
  // name that entries and log lines report; the XML itself comes from the buffer.
  return ConfigurationReader::LoadFromDevice(&m, &buffer, ok ? ok : &dummy, "C:/cfg/p.xml");
}

QStringList Values(const IConfigurationInfo* c, const QString& type) {
  QStringList out;
  for (IConfigurationEntry* e : c->GetEntries(type)) out << e->GetValue();
  return out;
}

// The lines as the log receives them: critical ones in texts(), debug ones in debug().
struct Capture {
  // A Qt message handler is a plain function without an object, so the lists are static and a new
  // Capture has to empty them. Two Captures alive at once share the lists: the inner one drops
  // what the outer one had collected.
  Capture() {
    previous = qInstallMessageHandler(Handler);
    texts().clear();
    debug().clear();
  }
  // Nested Captures end in reverse order, so the inner one puts Handler back and the outer one
  // then restores what was installed before both.
  ~Capture() { qInstallMessageHandler(previous); }
  static QStringList& texts() { static QStringList t; return t; }
  static QStringList& debug() {
    static QStringList t;
    return t;
  }
  static void Handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg) texts() << text;
    if (type == QtDebugMsg) debug() << text;
  }
  QtMessageHandler previous;
};

}  // namespace

// As the table shows, a version needs a minor part and must be 1.0 or more: "1" and "2" fail where
// "1.0" and "2.00" pass. A family id that is no number and a foreign root element are refused with
// the same "wrong version" line.
TEST(ConfigurationReader, HeaderVersionsAndFamilies) {
  struct Case {
    const char* root;
    bool ok;
    int family;
  } cases[] = {
      {R"(<productconfiguration version="1.00"/>)", true, 0},
      {R"(<productconfiguration version="1.0" pointAppFamilyId="300"/>)", true, 300},
      {R"(<productconfiguration version="1.00.3"/>)", true, 0},
      {R"(<productconfiguration version="2.00"/>)", true, 0},
      {R"(<productconfiguration version="1"/>)", false, 0},
      {R"(<productconfiguration version="2"/>)", false, 0},
      {R"(<productconfiguration version="0.99"/>)", false, 0},
      {R"(<productconfiguration/>)", false, 0},
      {R"(<productconfiguration version="1.00" pointAppFamilyId="abc"/>)", false, 0},
      {R"(<other version="1.00"/>)", false, 0},
  };
  for (const Case& c : cases) {
    Manager m;
    Capture capture;
    // Starts as the opposite of the expected result, so a reader that left the flag unwritten
    // would fail the comparison.
    bool ok = !c.ok;
    ProductConfiguration* result = Read(m, c.root, &ok);
    EXPECT_EQ(ok, c.ok) << c.root;
    EXPECT_EQ(result != nullptr, c.ok) << c.root;
    if (c.ok) {
      EXPECT_TRUE(m.families.contains(c.family)) << c.root;
    } else {
      EXPECT_TRUE(m.families.isEmpty()) << c.root;
      ASSERT_EQ(Capture::texts().size(), 1) << c.root;
      EXPECT_EQ(Capture::texts()[0].toStdString(),
                "ConfigurationReader::LoadFromDevice: the file 'C:/cfg/p.xml' has wrong version!");
    }
  }
}

TEST(ConfigurationReader, EntriesAttributesAndTypedValues) {
  Manager m;
  ProductConfiguration* c = Read(m, R"(<?xml version="1.0"?>
<productconfiguration version="1.00" pointAppFamilyId="5">
  <!-- a comment -->
  <group priority="3" a="g">
    <plugin>A.so</plugin>
    <plugin priority="7">B.so</plugin>
    <ui a="own">form<hash a="1"><itemdata key="b" value="2"/><itemdata key="c"><list><string>x</string><string>y</string></list></itemdata></hash>.ui</ui>
    <text>line one
   line &amp; two</text>
  </group>
</productconfiguration>)");
  ASSERT_NE(c, nullptr);
  // A.so has no priority of its own and takes the group's 3, while B.so carries 7. B.so is also
  // the later of the two, and MergeOrder shows that later entries of one configuration come first.
  EXPECT_EQ(Values(c, "plugin"), QStringList({"B.so", "A.so"}));
  QList<IConfigurationEntry*> plugins = c->GetEntries("plugin");
  EXPECT_EQ(plugins[0]->GetAttributeValue("priority").toInt(), 7);
  EXPECT_EQ(plugins[1]->GetAttribute("priority"), "3");
  EXPECT_EQ(plugins[1]->GetPointAppFamilyId(), 5);
  EXPECT_EQ(plugins[1]->GetConfigurationFile(), "C:/cfg/p.xml");
  IConfigurationEntry* ui = c->GetEntries("ui").value(0);
  ASSERT_NE(ui, nullptr);
  // The value is the text on both sides of the typed child: "form" before the hash and ".ui" after
  // it. The hash adds nothing to the value; its items become attributes.
  EXPECT_EQ(ui->GetValue(), "form.ui");
  EXPECT_EQ(ui->GetAttribute("a"), "1");  // the typed value's key wins over the element's own
  EXPECT_EQ(ui->GetAttribute("b"), "2");
  EXPECT_EQ(ui->GetAttributeValue("c").toList(), QVariantList({"x", "y"}));
  EXPECT_FALSE(ui->GetAttributeValue("missing").isValid());
  EXPECT_EQ(c->GetEntries("text").value(0)->GetValue(), "line one\n   line & two");
}

TEST(ConfigurationReader, NonGroupTopElementEndsReading) {
  Manager m;
  // The reader stops at the first top-level element that is not a group. What it has read stays
  // valid, so the result holds A.so, while the group after the stray element is not reached.
  ProductConfiguration* c = Read(m, R"(<productconfiguration version="1.00">
  <group><plugin>A.so</plugin></group>
  <other></other>
  <group><plugin>B.so</plugin></group>
</productconfiguration>)");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Values(c, "plugin"), QStringList({"A.so"}));
}

TEST(ProductConfiguration, MergeOrder) {
  ProductConfiguration one, two, full;
  one.AddEntry(ConfigurationEntry(1, "f", "t", "A", {}, {}));
  one.AddEntry(ConfigurationEntry(1, "f", "t", "B", {}, {}));
  two.AddEntry(ConfigurationEntry(2, "f", "t", "C", {}, {}));
  // Within one configuration the entry added last comes first.
  EXPECT_EQ(Values(&one, "t"), QStringList({"B", "A"}));
  full.Merge(&one);
  // Merging takes the entries in their lookup order, B then A, and puts each in front, which turns
  // them round to A, B. The next merge puts C ahead of both, so a configuration merged later is
  // found first.
  EXPECT_EQ(Values(&full, "t"), QStringList({"A", "B"}));
  full.Merge(&two);
  EXPECT_EQ(Values(&full, "t"), QStringList({"C", "A", "B"}));
}

TEST(ProductConfiguration, PathsDescriptorsAndRefusals) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("bin");
  QDir(dir.path()).mkpath("open");
  // x.so exists both in bin and beside the configuration, so the resolved path tells which of the
  // two places was chosen.
  for (QString f : {"bin/x.so", "x.so", "y.so"}) {
    QFile file(dir.path() + "/" + f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QFile::setPermissions(dir.path() + "/y.so", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::WriteOther);
  QString cfg = dir.path() + "/p.xml";
  // Relative values resolve against the folder of the configuration file. The file p.xml itself is
  // not written here; its name is enough for that.
  auto entry = [&](const QString& value, const QString& path) {
    return ConfigurationEntry(4, cfg, "plugin", value, {{"path", path}}, {});
  };
  // Three steps of the lookup: the file below the entry's path wins if it exists, otherwise the
  // configuration's own folder is used, and an absolute name is returned unchanged.
  EXPECT_EQ(entry("x.so", "bin").ResolvePath("x.so", "bin"), dir.path() + "/bin/x.so");
  EXPECT_EQ(entry("x.so", "none").ResolvePath("x.so", "none"), dir.path() + "/x.so");
  EXPECT_EQ(entry("x.so", "").ResolvePath("/abs/z.so", ""), "/abs/z.so");

  ProductConfiguration c;
  c.AddEntry(entry("x.so", "bin"));
  c.AddEntry(entry("x.so", "bin"));
  c.AddEntry(entry("go\"ne\\.so", ""));
  c.AddEntry(entry("y.so", ""));
  Capture capture;
  // Four entries leave one descriptor: the two for x.so collapse in the set, one file is missing,
  // and y.so is writable by others. The refusals are expected with y.so first, since the entry
  // added last is looked at first.
  QSet<ComponentDescriptor> set = CollectComponentDescriptors(&c, "plugin", false);
  ASSERT_EQ(set.size(), 1);
  EXPECT_EQ(set.begin()->path, dir.path() + "/bin/x.so");
  EXPECT_EQ(set.begin()->pointAppFamilyId, 4);
  // Component paths compare without regard to case, but the folder counts: x.so beside the
  // configuration is another component than bin/x.so.
  EXPECT_TRUE(ContainsComponentPath(dir.path() + "/BIN/X.SO", set));
  EXPECT_FALSE(ContainsComponentPath(dir.path() + "/x.so", set));
  // Each line is the text itself: no quotes around it, a quote or backslash in
  // the path as it is.
  EXPECT_EQ(Capture::texts(),
            QStringList({"The path '" + dir.path() + "/y.so' is not loaded: '" + dir.path() +
                             "/y.so' may be changed by other users!",
                         "The file '" + dir.path() +
                             "/go\"ne\\.so', specified in the configuration, does not exist!"}));
  EXPECT_TRUE(Capture::debug().contains("ProductConfiguration::GetEntries, type: plugin"));
  EXPECT_TRUE(
      Capture::debug().contains("ProductConfiguration::GetEntries, add entry: go\"ne\\.so"));

  ProductConfiguration folders;
  folders.AddEntry(ConfigurationEntry(4, cfg, "qtpluginspath", "open", {}, {}));
  folders.AddEntry(ConfigurationEntry(4, cfg, "qtpluginspath", "nofolder", {}, {}));
  Capture folderCapture;
  EXPECT_EQ(CollectEntryPaths(&folders, "qtpluginspath", true), QStringList({dir.path() + "/open"}));
  EXPECT_EQ(Capture::texts(),
            QStringList({"The directory '" + dir.path() +
                         "/nofolder', specified in the configuration, does not exist!"}));

  Manager m;
  bool ok = true;
  // Opened here just to obtain the system's own error text, so the expected line needs no fixed
  // wording.
  QFile missing(dir.path() + "/none.xml");
  EXPECT_FALSE(missing.open(QIODevice::ReadOnly | QIODevice::Text));
  EXPECT_EQ(ConfigurationReader::LoadFromFile(&m, missing.fileName(), &ok), nullptr);
  // Index 1, because folderCapture is still collecting and index 0 holds the line about the
  // missing folder. If the line were absent, value() would give an empty string and the comparison
  // would fail without an out-of-range access.
  EXPECT_EQ(Capture::texts().value(1), "ConfigurationReader::LoadFromFile: unable to open " +
                                           missing.fileName() + ": " + missing.errorString());
}

TEST(ProductConfiguration, TrustOnlyWhatRootOrTheRunningUserAloneMayChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  QTemporaryDir temp;
  const std::string dir = temp.path().toStdString();
  for (const char* folder : {"/sticky", "/open", "/open/sub", "/mine", "/group"})
    ASSERT_EQ(::mkdir((dir + folder).c_str(), 0755), 0);
  // Set with chmod because mkdir cuts its mode by the umask: with 022, a requested 0777 would end
  // as 0755. The leading 1 is the sticky bit, which lets others add names but not replace or
  // remove those of other owners.
  ASSERT_EQ(::chmod((dir + "/sticky").c_str(), 01777), 0);
  ASSERT_EQ(::chmod((dir + "/open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir + "/group").c_str(), 0775), 0);  // writable by its group only
  for (const char* file :
       {"/sticky/mine.so", "/open/sub/mine.so", "/mine/mine.so", "/mine/group.so", "/group/mine.so"})
    ASSERT_TRUE(nvtest::WriteFile(dir + file, "x"));
  ASSERT_EQ(::chmod((dir + "/mine/group.so").c_str(), 0620), 0);
  // Our own relative link to our file, and our own link to a name in the
  // sticky folder that nobody has made (yet).
  ASSERT_EQ(::symlink("../mine/mine.so", (dir + "/sticky/relative.so").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/sticky/gone.so").c_str(), (dir + "/sticky/dangling.so").c_str()), 0);
  // What another user makes: a file in the sticky folder, a folder of theirs
  // holding a file of ours, a link to a file of ours, and a link in the sticky
  // folder to a folder of theirs.
  nvtest::OtherUserProcess other([&dir] {
    return nvtest::WriteFile(dir + "/sticky/theirs.so", "x") &&
           ::mkdir((dir + "/theirs").c_str(), 0755) == 0 &&
           ::mkdir((dir + "/theirs/sub").c_str(), 0755) == 0 &&
           ::symlink((dir + "/mine/mine.so").c_str(), (dir + "/link.so").c_str()) == 0 &&
           ::symlink((dir + "/theirs/sub").c_str(), (dir + "/sticky/up").c_str()) == 0;
  });
  ASSERT_TRUE(other.Ok());
  // Needs the folder that the other process makes, hence after the check that it succeeded.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/theirs/mine.so", "x"));
  // Our own link to that folder of theirs: sound itself, but ".." after it
  // leads into their folder.
  ASSERT_EQ(::symlink((dir + "/theirs/sub").c_str(), (dir + "/sticky/ourup").c_str()), 0);

  struct Case {
    const char* path;
    bool trusted;
    QString item;  // what the refusal names, below the temporary folder
    const char* reason;
  };
  // The refusal names the first item on the way that fails, not the file asked for:
  // /open/sub/mine.so is refused for /open although sub and the file are in order. For a link, the
  // walk goes on to its target, so the dangling one is refused under the name of the missing
  // target.
  const Case cases[] = {
      {"/mine/mine.so", true, "", ""},
      {"/sticky/mine.so", true, "", ""},
      {"/sticky/relative.so", true, "", ""},
      {"/sticky/theirs.so", false, "/sticky/theirs.so", "belongs to user 65534"},
      {"/theirs/mine.so", false, "/theirs", "belongs to user 65534"},
      {"/open/sub/mine.so", false, "/open", "may be changed by other users"},
      {"/link.so", false, "/link.so", "belongs to user 65534"},
      {"/group/mine.so", false, "/group", "may be changed by other users"},
      {"/mine/group.so", false, "/mine/group.so", "may be changed by other users"},
      {"/sticky/dangling.so", false, "/sticky/gone.so",
       "cannot be inspected: No such file or directory"},
      // ".." steps back from what was reached, as the loader does, not from the text.
      {"/mine/../sticky/mine.so", true, "", ""},
      {"/sticky/up/../mine.so", false, "/sticky/up", "belongs to user 65534"},
      {"/sticky/ourup/../mine.so", false, "/theirs", "belongs to user 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Capture capture;
    const QString path = temp.path() + c.path;
    EXPECT_EQ(IsTrustedPath(path), c.trusted);
    if (c.trusted) {
      EXPECT_TRUE(Capture::texts().isEmpty());
    } else {
      EXPECT_EQ(Capture::texts(), QStringList("The path '" + path + "' is not loaded: '" +
                                              temp.path() + c.item + "' " + c.reason + "!"));
    }
  }
}

TEST(ProductConfiguration, ALinkToANameAnotherUserMakesAndRemovesNeverLoadsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  // Root's link in a sticky folder (the temporary folder, as /tmp is) to a
  // name that it has not made; another user makes it and removes it again.
  const std::string base = QDir::tempPath().toStdString() + "/nvconf-" + std::to_string(::getpid());
  const std::string link = base + ".xml", target = base + "-target.xml",
                    staging = base + "-theirs.tmp";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string theirs =
      "<?xml version=\"1.0\"?>\n<productconfiguration version=\"1.00\" pointAppFamilyId=\"7\">"
      "<group><plugin>theirs.so</plugin></group></productconfiguration>\n";
  int go[2], stop[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(go[0]);
    ::close(stop[1]);
    // The group ids go first: once the process has given up user 0, it may no longer change its
    // groups.
    const bool ok = ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 &&
                    nvtest::DropCapabilities();
    (void)!::write(go[1], ok ? "1" : "0", 1);
    if (!ok) ::_exit(1);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    // A bounded count of rounds, or until root is done.
    for (int round = 0; round < 200000; ++round) {
      char c;
      // Zero means end of file, which comes when root closes its write end. Until then the
      // non-blocking read returns -1 and the loop goes on. The child closed its own copy of that
      // end above; otherwise the end of file would never come.
      if (::read(stop[0], &c, 1) == 0) break;
      // The text is written under a staging name and then renamed, so the target appears complete
      // in one step and a load cannot meet a half-written file there.
      int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) ::_exit(2);
      (void)!::write(fd, theirs.data(), theirs.size());
      ::close(fd);
      ::rename(staging.c_str(), target.c_str());
      ::unlink(target.c_str());
    }
    ::_exit(0);
  }
  ::close(go[1]);
  ::close(stop[0]);
  char c = 0;
  // If the child died before reporting, this read returns 0 instead of hanging, because the parent
  // has closed its own write end.
  const bool started = ::read(go[0], &c, 1) == 1 && c == '1';
  ::close(go[0]);

  Manager m;
  int loaded = 0;
  if (started) {
    Capture capture;  // each refusal logs a line
    // While these loads run, the link alternates between leading nowhere and leading to the other
    // user's file. Both must be refused, so the expected count is 0 however the two processes
    // interleave.
    for (int load = 0; load < 500; ++load) {
      bool ok = false;
      if (ConfigurationReader::LoadFromFile(&m, QString::fromStdString(link), &ok)) ++loaded;
    }
  }
  ::close(stop[1]);
  int status = -1;
  ::waitpid(child, &status, 0);
  // Removed before the assertions, since a failing ASSERT returns at once and would leave the
  // names in the shared temporary folder.
  for (const std::string& name : {link, target, staging}) ::unlink(name.c_str());
  ASSERT_TRUE(started);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(loaded, 0) << "root read another user's configuration";
  EXPECT_TRUE(m.families.isEmpty());
}
