// The settings store and its files on a real disk: scopes, "LocalConfig.cfg"
// with its spare files after interrupted exchanges, "config.cfg" and "options.txt".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QString>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/protocol/ValueList.h"
#include "test/support/FaultyFileSystem.h"
#include "test/support/TestSupport.h"

namespace {

struct Store {
  C_KWAppCenter centre;
  QString dir;
  Store() {
    dir = QString::fromStdString(nvtest::MakeTempDir("data")) + "/";
    centre.SetDataDir(dir);
  }
  QString Cfg() const { return dir + "LocalConfig.cfg"; }
};

int Mode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

QStringList Present(const Store& s) {
  QStringList out;
  for (const char* suffix : {"", ".tmp", ".tmp2"})
    if (QFile::exists(s.Cfg() + suffix)) out << QString("LocalConfig.cfg") + suffix;
  return out;
}

}  // namespace

TEST(Settings, ScopesAreKeptFromTheFirstStore) {
  C_KWAppCenter c;
  c.SetSetting("new", "v", 0);
  c.SetSetting(" ", "v", 0);
  c.SetSetting("", "v", 0);
  c.SetSetting(" ", "blank", 1);
  c.SetSetting("s", "1", 1);
  c.SetSetting("s", "2", 4);
  EXPECT_EQ(c.GetSettingsOfScope(3), (QHash<QString, QString>{{"new", "v"}}));
  EXPECT_EQ(c.GetSettingsOfScope(1), (QHash<QString, QString>{{" ", "blank"}, {"s", "2"}}));
  EXPECT_TRUE(c.GetSettingsOfScope(4).isEmpty());
  EXPECT_FALSE(c.HasSetting(""));
  EXPECT_EQ(c.GetSetting("absent"), QString());
}

TEST(Settings, FirstSaveStaysInTmpAndLoadPromotesIt) {
  Store s;
  s.centre.SetSetting("ab", "x", 1);
  s.centre.SetSetting("vol", "gone", 4);
  s.centre.SetSetting("zz", "y", 2);
  s.centre.SaveLocalConfig(false);
  EXPECT_EQ(Present(s), QStringList{"LocalConfig.cfg.tmp"});
  EXPECT_EQ(Mode(s.Cfg() + ".tmp"), 0600);

  ValueList raw(s.Cfg() + ".tmp");
  ASSERT_TRUE(raw.Load(true, false));
  QStringList keys = raw.Keys();
  keys.sort();
  EXPECT_EQ(keys, (QStringList{"1ab", "2zz"}));  // the volatile setting is not saved
  // The file is encrypted: the values are not in its bytes.
  EXPECT_EQ(nvtest::ReadFile((s.Cfg() + ".tmp").toStdString()).find("1ab"), std::string::npos);

  C_KWAppCenter other;
  other.SetDataDir(s.dir);
  other.LoadLocalConfig(true);
  EXPECT_EQ(Present(s), QStringList{"LocalConfig.cfg"});
  EXPECT_EQ(other.GetSettingsOfScope(1).value("ab"), "x");
  EXPECT_EQ(other.GetSettingsOfScope(2).value("zz"), "y");
}

TEST(Settings, ExchangeReplacesTheFileAndKeepsItPrivate) {
  Store s;
  s.centre.SetSetting("k1", "one", 3);
  s.centre.SaveLocalConfig(false);
  s.centre.SaveLocalConfig(false);  // the only copy in ".tmp" is promoted first
  EXPECT_EQ(Present(s), QStringList{"LocalConfig.cfg"});
  s.centre.SetSetting("k1", "two", 3);
  s.centre.SaveLocalConfig(false);
  EXPECT_EQ(Present(s), QStringList{"LocalConfig.cfg"});
  EXPECT_EQ(Mode(s.Cfg()), 0600);
  C_KWAppCenter other;
  other.SetDataDir(s.dir);
  other.LoadLocalConfig(true);
  EXPECT_EQ(other.GetSetting("k1"), "two");
}

// Each state a crash can leave between two steps of the exchange loads the
// settings of one complete save.
TEST(Settings, EveryInterruptedExchangeStillLoads) {
  Store s;
  s.centre.SetSetting("kk", "old", 3);
  s.centre.SaveLocalConfig(false);
  s.centre.SaveLocalConfig(false);
  std::string good = nvtest::ReadFile(s.Cfg().toStdString());
  s.centre.SetSetting("kk", "new", 3);
  s.centre.SaveLocalConfig(false);
  std::string newer = nvtest::ReadFile(s.Cfg().toStdString());

  struct State {
    const char* name;
    std::string cfg, tmp, tmp2;  // "-" absent
    const char* expected;
  } states[] = {
      {"while writing .tmp", good, "half-written", "-", "old"},
      {"after .tmp2 was deleted", good, newer, "-", "old"},
      {"after cfg became .tmp2", "-", newer, good, "new"},
      {"after .tmp became cfg", newer, "-", good, "new"},
      {"only .tmp2 left", "-", "-", good, "old"},
      // After a power cut: the renames reached the disk, the new bytes did not.
      {"empty .tmp beside .tmp2", "-", "", good, "old"},
      {"cut .tmp beside .tmp2", "-", newer.substr(0, newer.size() / 2), good, "old"},
  };
  for (const State& st : states) {
    for (const char* suffix : {"", ".tmp", ".tmp2"}) QFile::remove(s.Cfg() + suffix);
    auto put = [&](const char* suffix, const std::string& content) {
      if (content != "-") nvtest::WriteFile((s.Cfg() + suffix).toStdString(), content);
    };
    put("", st.cfg);
    put(".tmp", st.tmp);
    put(".tmp2", st.tmp2);
    C_KWAppCenter fresh;
    fresh.SetDataDir(s.dir);
    fresh.LoadLocalConfig(true);
    EXPECT_EQ(fresh.GetSetting("kk"), st.expected) << st.name;
    // A save from here on ends with one complete file again.
    fresh.SaveLocalConfig(false);
    EXPECT_TRUE(QFile::exists(s.Cfg())) << st.name;
    EXPECT_FALSE(QFile::exists(s.Cfg() + ".tmp2")) << st.name;
  }
}

TEST(Settings, LoadSkipsShortKeysAndReadsTheScopeDigit) {
  Store s;
  ValueList file(s.Cfg());
  file.Value("1ab") = "scope one";
  file.Value("xy") = "too short";
  file.Value("xname") = "scope zero";
  ASSERT_TRUE(file.Save(true, 3));
  s.centre.LoadLocalConfig(true);
  EXPECT_EQ(s.centre.GetSettingsOfScope(1).value("ab"), "scope one");
  EXPECT_FALSE(s.centre.HasSetting("y"));
  EXPECT_EQ(s.centre.GetSettingsOfScope(3).value("name"), "scope zero");
}

TEST(Settings, ConfigCfgGivesDefaults) {
  Store s;
  EXPECT_FALSE(s.centre.LoadConfigCfg());
  s.centre.SetSetting("kept", "mine", 1);
  ValueList file(s.dir + "config.cfg");
  file.Value("kept") = "file";
  file.Value("fresh") = "file";
  ASSERT_TRUE(file.Save(true, 3));
  EXPECT_TRUE(s.centre.LoadConfigCfg());
  EXPECT_EQ(s.centre.GetSettingsOfScope(1).value("kept"), "file");
  EXPECT_EQ(s.centre.GetSettingsOfScope(3).value("fresh"), "file");
}

// Faults of the file operations reach the settings store through the file
// seam: a settings file that could not be written leaves the settings saved
// before it; one written in full but not put in place is brought back.
TEST(Settings, WriteAndRenameFaultsKeepCompleteSettings) {
  Store s;
  s.centre.SetSetting("k1", "one", 3);
  s.centre.SaveLocalConfig(false);
  s.centre.SaveLocalConfig(false);
  ASSERT_EQ(Present(s), QStringList{"LocalConfig.cfg"});
  auto loaded = [&s] {
    C_KWAppCenter other;
    other.SetDataDir(s.dir);
    other.LoadLocalConfig(true);
    return other.GetSetting("k1");
  };

  s.centre.SetSetting("k1", "two", 3);
  {
    nvtest::FaultyFileSystem files;
    files.DiskFullAt(1);
    s.centre.SaveLocalConfig(false);
    EXPECT_EQ(files.Writes(), 1);
  }
  EXPECT_EQ(loaded(), "one");

  s.centre.SetSetting("k1", "three", 3);
  {
    nvtest::FaultyFileSystem files;
    files.FailRename("LocalConfig.cfg");
    s.centre.SaveLocalConfig(false);
  }
  EXPECT_FALSE(QFile::exists(s.Cfg()));
  EXPECT_EQ(loaded(), "three");
}

// A save run by a helper process killed just before each of its file
// operations in turn, and halfway through each write, until one run finishes:
// every state it leaves loads all keys of the old save or all of the new one.
TEST(Settings, SaveKilledAtAnyOperationLoadsTheOldOrTheNewSettings) {
  Store s;
  const int kKeys = 200;
  auto setAll = [&](C_KWAppCenter& centre, const char* value) {
    for (int k = 0; k < kKeys; ++k) centre.SetSetting(QString("key%1").arg(k), value, 3);
  };
  setAll(s.centre, "old");
  s.centre.SaveLocalConfig(false);
  s.centre.SaveLocalConfig(false);
  const std::string old = nvtest::ReadFile(s.Cfg().toStdString());
  for (bool torn : {false, true}) {
    int finished = -1;
    for (int nth = 1; finished != 0 && nth < 100; ++nth) {
      for (const char* suffix : {"", ".tmp", ".tmp2", ".tmp.new"}) QFile::remove(s.Cfg() + suffix);
      nvtest::WriteFile(s.Cfg().toStdString(), old);
      finished = nvtest::RunKilledAt(nth, [&] {
        setAll(s.centre, "new");
        s.centre.SaveLocalConfig(false);
      }, torn);
      ASSERT_GE(finished, 0);
      C_KWAppCenter fresh;
      fresh.SetDataDir(s.dir);
      fresh.LoadLocalConfig(true);
      const QString first = fresh.GetSetting("key0");
      EXPECT_TRUE(first == "old" || first == "new") << "killed at operation " << nth;
      if (finished == 0) {
        EXPECT_EQ(first, "new");
      }
      int same = 0;
      for (int k = 0; k < kKeys; ++k) same += fresh.GetSetting(QString("key%1").arg(k)) == first;
      EXPECT_EQ(same, kKeys) << (torn ? "torn, " : "") << "killed at operation " << nth;
    }
    EXPECT_EQ(finished, 0);
  }
}
