// The paths never backed up: the rule table on the folders of a booted agent,
// FilesNotToBackup entries seeded with plat-reg, and the pattern form, which
// agrees with the live test on them and keeps hostile entries literal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstdlib>

#include "agent/centre/C_KWAppCenter.h"
#include "agent/foundation/BackupExclusions.h"
#include "agent/foundation/KWPath.h"
#include "agent/foundation/KWSpecialFolders.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace {

class Exclusions : public ::testing::Test {
 protected:
  void SetUp() override {
    root = QString::fromStdString(nvtest::PlatRoot());
    // Everything of this case lies below /tmp: the temporary folder is moved
    // beside it so that the temporary-folder rules do not cover the whole case.
    tmp = root + "/tmp/";
    QDir().mkpath(tmp);
    qputenv("TMPDIR", tmp.toUtf8());
    const QString install = root + "/install/";
    QDir().mkpath(install);
    QFile::copy(QString(NV_TEST_DATA_DIR) + "/CoreConf.ini", install + "CoreConf.ini");
    BootstrapAppCenter(11, 6, install);
    ASSERT_NE(TheAppCenter(), nullptr);
  }
  void TearDown() override { qunsetenv("TMPDIR"); }

  void Seed(const std::string& values) {
    const std::string file = root.toStdString() + "/fntb.reg";
    ASSERT_TRUE(nvtest::WriteFile(
        file, "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\FilesNotToBackup]\n" +
                  values));
    ASSERT_EQ(nvtest::RunProgram(std::string(NV_BIN_DIR) + "/plat-reg", {"import", file}), 0);
  }

  QString root, tmp;
};

TEST_F(Exclusions, BuiltInRulesFollowTheFlags) {
  const QString userRoot = UserDataRoot();
  const QString agentRoot = DirectoryOfPath(TheAppCenter()->GetDataDir());
  struct Row {
    QString path;
    bool plain, localData, systemFolders;  // excluded with no flag, with each flag
  } rows[] = {
      {"/srv/a/pagefile.sys", true, true, true},
      {"/srv/Hiberfil.SYS", true, true, true},
      {"/home/x/NTUSER.DAT", true, true, true},
      {"/RECYCLER/x", true, true, true},
      {"/$RECYCLE.BIN/x", true, true, true},
      {"/recycler/x", false, false, false},
      {userRoot + "Other/file.txt", true, false, true},
      {userRoot + "Norvane/Logs/a.log", true, true, true},
      {agentRoot + "elsewhere/file", true, true, true},
      {tmp + "work/file", true, true, true},
      {"/x/System Volume Information/y", true, true, false},
      // A folder named without its last "/" is covered as the folder itself.
      {"/x/system volume information", true, true, false},
      {"/x/System Volume Informations/y", false, false, false},
      {userRoot.chopped(1), true, false, true},
      {agentRoot.chopped(1), true, true, true},
      {tmp.chopped(1), true, true, false},
      // Special folders that do not exist here ("/" or empty) exclude nothing:
      // every path here starts with "/".
      {"/srv/data/report.txt", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.toStdString());
    EXPECT_EQ(IsSystemFile(row.path, false, false), row.plain);
    EXPECT_EQ(IsSystemFile(row.path, true, false), row.localData);
    EXPECT_EQ(IsSystemFile(row.path, false, true), row.systemFolders);
  }
}

TEST_F(Exclusions, RegistryEntriesAndThePatternFormAgree) {
  const QString env = root + "/envdir";
  QDir().mkpath(env + "/sub");
  qputenv("KWTEST_EXCL", env.toUtf8());
  Seed("\"Cache\"=\"/srv/cache/* /s\"\n"
       "\"Plain\"=\"\\\\srv\\\\plain\\\\\"\n"
       "\"Hostile\"=\"/srv/h(a|b)[x]?*\"\n"
       "\"Macro\"=\"local_app_data_path*\"\n"
       "\"Env\"=\"%KWTEST_EXCL%\\\\sub\\\\*\"\n"
       "\"Unset\"=\"%KWTEST_NOT_SET%\\\\x\"\n");
  const QStringList list = FilesNotToBackupList();
  EXPECT_TRUE(list.contains("/SRV/CACHE/*"));
  EXPECT_TRUE(list.contains("/SRV/PLAIN/"));
  // A variable is expanded, tested and stored expanded; an unset one adds nothing.
  EXPECT_TRUE(list.contains((env + "/sub/*").toUpper())) << list.join(" ").toStdString();
  EXPECT_EQ(list.size(), 10);  // both views of the key, duplicates kept

  EXPECT_TRUE(MatchesFilesNotToBackup("/srv/plain/Deep/File"));
  EXPECT_TRUE(IsExcludedFromBackup("/srv/cache/a/b", true, true));
  EXPECT_TRUE(IsExcludedFromBackup(env + "/sub/file", true, true));
  EXPECT_FALSE(IsExcludedFromBackup("/srv/hA", true, true));

  BuildExclusionMatcher(false);
  const QString userFile = UserDataRoot() + "Other/file.txt";
  const QString paths[] = {"/srv/a/pagefile.sys", userFile,
                           UserDataRoot() + "Norvane/Logs/a.log", tmp + "work/file",
                           "/srv/cache/a/b",      env + "/sub/file",
                           "/srv/h(a|b)[x]?zz",   "/srv/hA",
                           "/srv/data/report.txt", "/x/System Volume Information/y"};
  for (const QString& path : paths) {
    for (int flags = 0; flags < 4; ++flags) {
      SCOPED_TRACE(path.toStdString() + " flags " + std::to_string(flags));
      EXPECT_EQ(MatchExclusion(path, flags & 1, flags & 2), IsExcludedFromBackup(path, flags & 1, flags & 2));
    }
  }
  // The entry spelling a macro's name stays a literal: the user's data root is
  // kept with the local-data flag.
  EXPECT_FALSE(MatchExclusion(userFile, true, false));
  qunsetenv("KWTEST_EXCL");
}

}  // namespace
