// Reading product configuration files, merging them and turning entries into
// component paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "loom/control/ProductConfiguration.h"

namespace {

class Manager : public IConfigurationManager {
 public:
  ~Manager() override { qDeleteAll(families); }
  ProductConfiguration* AccessConfiguration(int id) override {
    if (!families.contains(id)) families.insert(id, new ProductConfiguration);
    return families.value(id);
  }
  ProductConfiguration* GetFullConfiguration() override { return &full; }
  QHash<int, ProductConfiguration*> families;
  ProductConfiguration full;
};

ProductConfiguration* Read(Manager& m, const QByteArray& xml, bool* ok = nullptr) {
  QBuffer buffer;
  buffer.setData(xml);
  buffer.open(QIODevice::ReadOnly | QIODevice::Text);
  bool dummy = false;
  return ConfigurationReader::LoadFromDevice(&m, &buffer, ok ? ok : &dummy, "C:/cfg/p.xml");
}

QStringList Values(const IConfigurationInfo* c, const QString& type) {
  QStringList out;
  for (IConfigurationEntry* e : c->GetEntries(type)) out << e->GetValue();
  return out;
}

// The lines as the log receives them: critical ones in texts(), debug ones in debug().
struct Capture {
  Capture() {
    previous = qInstallMessageHandler(Handler);
    texts().clear();
    debug().clear();
  }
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
  EXPECT_EQ(Values(c, "plugin"), QStringList({"B.so", "A.so"}));
  QList<IConfigurationEntry*> plugins = c->GetEntries("plugin");
  EXPECT_EQ(plugins[0]->GetAttributeValue("priority").toInt(), 7);
  EXPECT_EQ(plugins[1]->GetAttribute("priority"), "3");
  EXPECT_EQ(plugins[1]->GetPointAppFamilyId(), 5);
  EXPECT_EQ(plugins[1]->GetConfigurationFile(), "C:/cfg/p.xml");
  IConfigurationEntry* ui = c->GetEntries("ui").value(0);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->GetValue(), "form.ui");
  EXPECT_EQ(ui->GetAttribute("a"), "1");  // the typed value's key wins over the element's own
  EXPECT_EQ(ui->GetAttribute("b"), "2");
  EXPECT_EQ(ui->GetAttributeValue("c").toList(), QVariantList({"x", "y"}));
  EXPECT_FALSE(ui->GetAttributeValue("missing").isValid());
  EXPECT_EQ(c->GetEntries("text").value(0)->GetValue(), "line one\n   line & two");
}

TEST(ConfigurationReader, NonGroupTopElementEndsReading) {
  Manager m;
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
  EXPECT_EQ(Values(&one, "t"), QStringList({"B", "A"}));
  full.Merge(&one);
  EXPECT_EQ(Values(&full, "t"), QStringList({"A", "B"}));
  full.Merge(&two);
  EXPECT_EQ(Values(&full, "t"), QStringList({"C", "A", "B"}));
}

TEST(ProductConfiguration, PathsDescriptorsAndRefusals) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("bin");
  QDir(dir.path()).mkpath("open");
  for (QString f : {"bin/x.so", "x.so", "y.so"}) {
    QFile file(dir.path() + "/" + f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QFile::setPermissions(dir.path() + "/y.so", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::WriteOther);
  QString cfg = dir.path() + "/p.xml";
  auto entry = [&](const QString& value, const QString& path) {
    return ConfigurationEntry(4, cfg, "plugin", value, {{"path", path}}, {});
  };
  EXPECT_EQ(entry("x.so", "bin").ResolvePath("x.so", "bin"), dir.path() + "/bin/x.so");
  EXPECT_EQ(entry("x.so", "none").ResolvePath("x.so", "none"), dir.path() + "/x.so");
  EXPECT_EQ(entry("x.so", "").ResolvePath("/abs/z.so", ""), "/abs/z.so");

  ProductConfiguration c;
  c.AddEntry(entry("x.so", "bin"));
  c.AddEntry(entry("x.so", "bin"));
  c.AddEntry(entry("go\"ne\\.so", ""));
  c.AddEntry(entry("y.so", ""));
  Capture capture;
  QSet<ComponentDescriptor> set = CollectComponentDescriptors(&c, "plugin", false);
  ASSERT_EQ(set.size(), 1);
  EXPECT_EQ(set.begin()->path, dir.path() + "/bin/x.so");
  EXPECT_EQ(set.begin()->pointAppFamilyId, 4);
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
  QFile missing(dir.path() + "/none.xml");
  EXPECT_FALSE(missing.open(QIODevice::ReadOnly | QIODevice::Text));
  EXPECT_EQ(ConfigurationReader::LoadFromFile(&m, missing.fileName(), &ok), nullptr);
  EXPECT_EQ(Capture::texts().value(1), "ConfigurationReader::LoadFromFile: unable to open " +
                                           missing.fileName() + ": " + missing.errorString());
}

TEST(ProductConfiguration, TrustOnlyWhatRootOrTheRunningUserAloneMayChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  QTemporaryDir temp;
  const std::string dir = temp.path().toStdString();
  for (const char* folder : {"/sticky", "/open", "/open/sub", "/mine"})
    ASSERT_EQ(::mkdir((dir + folder).c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir + "/sticky").c_str(), 01777), 0);
  ASSERT_EQ(::chmod((dir + "/open").c_str(), 0777), 0);
  for (const char* file : {"/sticky/mine.so", "/open/sub/mine.so", "/mine/mine.so"})
    ASSERT_TRUE(nvtest::WriteFile(dir + file, "x"));
  // What another user makes: a file in the sticky folder, a folder of theirs
  // holding a file of ours, and a link to a file of ours.
  nvtest::OtherUserProcess other([&dir] {
    return nvtest::WriteFile(dir + "/sticky/theirs.so", "x") &&
           ::mkdir((dir + "/theirs").c_str(), 0755) == 0 &&
           ::symlink((dir + "/mine/mine.so").c_str(), (dir + "/link.so").c_str()) == 0;
  });
  ASSERT_TRUE(other.Ok());
  ASSERT_TRUE(nvtest::WriteFile(dir + "/theirs/mine.so", "x"));

  struct Case {
    const char* path;
    bool trusted;
    QString item;  // what the refusal names, below the temporary folder
    const char* reason;
  };
  const Case cases[] = {
      {"/mine/mine.so", true, "", ""},
      {"/sticky/mine.so", true, "", ""},
      {"/sticky/theirs.so", false, "/sticky/theirs.so", "belongs to user 65534"},
      {"/theirs/mine.so", false, "/theirs", "belongs to user 65534"},
      {"/open/sub/mine.so", false, "/open", "may be changed by other users"},
      {"/link.so", false, "/link.so", "belongs to user 65534"},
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
