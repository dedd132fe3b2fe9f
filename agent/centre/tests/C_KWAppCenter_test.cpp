// The application centre booted from a "CoreConf.ini" fixture under PLAT_ROOT:
// folders, identity, log files, the settings commands and the settings files.
// Each test runs in a process of its own, so each boots its own centre.
#include "agent/centre/C_KWAppCenter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QThread>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/commands/C_KWCommand.h"
#include "agent/commands/C_KWCommandSwitch.h"
#include "agent/foundation/I_KWCommandReceive.h"
#include "agent/foundation/C_KWRegistry.h"
#include "agent/foundation/C_KWReportFile.h"
#include "agent/foundation/C_KWReportManager.h"
#include "agent/foundation/KWFileHelpers.h"
#include "agent/foundation/KWLog.h"
#include "agent/foundation/KWMessageBox.h"
#include "agent/foundation/KWText.h"
#include "agent/commands/C_KWToolCrypt.h"
#include "agent/protocol/ConnectionState.h"
#include "agent/foundation/VersionTag.h"
#include "test/support/TestSupport.h"

namespace {

// The closing slash matters: callers append file names directly, and the boot test compares this
// text with the centre's own install folder.
QString InstallDir() { return QString::fromStdString(nvtest::PlatRoot()) + "/install/"; }

// A null `options` writes no "options.txt", while an empty one that is not null writes an empty
// file. QFile::copy does not overwrite, so a "CoreConf.ini" already in place stays as it is.
void WriteInstall(const QString& options) {
  QDir().mkpath(InstallDir());
  QFile::copy(QString(NV_TEST_DATA_DIR) + "/CoreConf.ini", InstallDir() + "CoreConf.ini");
  if (!options.isNull())
    nvtest::WriteFile((InstallDir() + "options.txt").toStdString(), options.toStdString());
}

// The files have to be on disk before the bootstrap, which reads them. The answer is null when the
// boot failed, so each caller asserts on it before using the centre.
C_KWAppCenter* Boot(const QString& options = "LogLevel=5\n") {
  WriteInstall(options);
  BootstrapAppCenter(11, 7, InstallDir());
  return TheAppCenter();
}

// Keeps the permission bits only, so the file type does not disturb a comparison with 0700. A path
// that cannot be examined gives -1, which equals no mode.
int Mode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

// Gives the clear text of a scrambled log file, one entry for each line. It splits at "\r\n" only,
// so a lone "\n" stays inside its entry, which RawJsonLines relies on. The empty piece after the
// last line end is dropped, so that the size is the number of lines written.
QStringList LogLines(const QString& path) {
  QByteArray raw = QByteArray::fromStdString(nvtest::ReadFile(path.toStdString()));
  QString text = QString::fromUtf8(UnscrambleLogBytes(raw));
  QStringList lines = text.split("\r\n");
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// A receiver for the commands the centre sends back.
class Recorder : public I_KWCommandReceive {
 public:
  // Keeps the id and a text copy of every field, so that the test can look at a command after its
  // delivery has ended. The lock lets Take and Drain read the list while commands still arrive.
  bool Receive(const I_KWCommand* message) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    Seen s;
    s.id = message->GetCommandID();
    for (uint32_t i = 0; i < message->GetFieldCount(); ++i) {
      // Declared inside the loop, so a field that GetString does not fill stays empty instead of
      // repeating the one before.
      QString f;
      message->GetString(i, f);
      s.fields << f;
    }
    m_seen.push_back(s);
    return true;
  }
  struct Seen {
    uint32_t id;
    QStringList fields;
  };
  // Answers copies and leaves the commands in m_seen, so the counts run on through a test: after a
  // second 10198 the answer holds two, and the new one is at index 1. A test that expects no new
  // command therefore checks that the count has not moved.
  std::vector<Seen> Take(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Seen> out;
    for (const Seen& s : m_seen)
      if (s.id == id) out.push_back(s);
    return out;
  }
  // Waits until the switch has delivered what is queued: a marker command
  // sent last comes back last.
  void Drain(C_KWCommandSwitch* sw) {
    // Earlier markers stay in m_seen, so each call needs a number of its own; with a fixed text
    // the second Drain would find the first marker and return before the queue is empty.
    static uint32_t marker = 0;
    C_KWCommand m(19990);
    m.AddString(QString::number(++marker));
    sw->Send(&m);
    // Looks up to 400 times with 5 ms between, about two seconds in all. The lock is released
    // before each sleep, or Receive could not add the marker being waited for.
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Seen& s : m_seen)
          if (s.id == 19990 && s.fields.value(0) == QString::number(marker)) return;
      }
      QThread::msleep(5);
    }
    // FAIL leaves this function only: the test is marked as failed but goes on with the checks
    // after the Drain call.
    FAIL() << "the switch did not deliver";
  }

 private:
  std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

// Subscribes a new Recorder to the commands that the settings tests look at. 19990 has to be among
// them, since it is the marker of Drain, which would otherwise run into its time limit. A test
// that needs other ids registers them itself, as the connection test does with 10173 and 10283.
Recorder* Listen(C_KWCommandSwitch* sw) {
  auto* r = new Recorder();  // lives for the test process, as the switch does
  sw->AddReceiver(r, 5);
  for (uint32_t id : {10187u, 10189u, 10198u, 10294u, 19990u}) sw->RegisterCommandID(id, r);
  return r;
}

// The fields are names and values in turn, so {"a", "1", "b", "3"} sets two settings. A name left
// without a value at the end is passed on as it stands, which SettingsCommands uses on purpose.
void SendSettings(C_KWCommandSwitch* sw, const QStringList& fields) {
  C_KWCommand c(10188);
  for (const QString& f : fields) c.AddString(f);
  sw->Send(&c);
}

}  // namespace

TEST(AppCenter, BootsFromCoreConf) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetAppName(), "MailAgent");
  EXPECT_EQ(c->GetExeName(), "KWMailAgent64");
  EXPECT_EQ(c->GetInitialExeName(), "KWMailAgent64");
  EXPECT_EQ(c->GetClientName(), "Hoardline");
  EXPECT_EQ(c->GetVersion(), "1.2.3");
  EXPECT_EQ(c->GetComponentName(), "KWMailAgent");
  EXPECT_EQ(c->GetInstanceKind(), 1);
  EXPECT_EQ(c->GetInstallDir(), InstallDir());
  EXPECT_EQ(c->GetReleaseId(), "R-42");
  EXPECT_EQ(VersionTag::GetDefault(), VersionTag(11, 0).ToInt());
  EXPECT_EQ(c->GetVersionTag(), VersionTag(11, 0).ToInt());

  QString data = c->GetDataDir();
  EXPECT_TRUE(data.endsWith("/Hoardline/MailAgent/")) << data.toStdString();
  EXPECT_TRUE(data.startsWith(QString::fromStdString(nvtest::PlatRoot())));
  EXPECT_EQ(c->GetTempDir(), data + "Tmp/KWMailAgent/");
  EXPECT_EQ(c->GetLogDir(), data + "Log/");
  EXPECT_EQ(c->GetCacheDir(), data + "cache/");
  EXPECT_EQ(c->GetBackupDir(), data + "Tmp/KWMailAgent/Backup/");
  EXPECT_EQ(c->GetDownloadDir(), data + "Tmp/KWMailAgent/Download/");
  EXPECT_EQ(c->GetInstallFilesDir(), data + "Install Files/");
  EXPECT_EQ(c->GetRecoverDir(), data + "recover/");
  // These folders exist on disk once the boot is done, whereas the recover folder below has only a
  // path until something creates it.
  for (const QString& dir : {data, c->GetTempDir(), c->GetLogDir(), c->GetCacheDir(),
                             c->GetBackupDir(), c->GetDownloadDir()})
    EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
  EXPECT_FALSE(QFileInfo(c->GetRecoverDir()).exists());
  EXPECT_EQ(Mode(data), 0700);
  EXPECT_TRUE(c->IsConfigCfgMissing());
  EXPECT_TRUE(c->IsUpdateAllowed());

  // Gates 0 and 4 share the base address of the fixture, gate 7 has a full address of its own, and
  // a number without a gate gives an empty string instead of an error.
  EXPECT_EQ(c->GetGateUrl(0), "https://svc.example/api/gate/bastiongate.php");
  EXPECT_EQ(c->GetGateUrl(4), "https://svc.example/api/gate/checkme.php");
  EXPECT_EQ(c->GetGateUrl(7), "https://login.example/gate/in.php");
  EXPECT_EQ(c->GetGateUrl(9), QString());

  EXPECT_NE(c->GetCommandSwitch(), nullptr);
  EXPECT_NE(c->GetCancelManager(), nullptr);
  EXPECT_NE(c->GetReportManager(), nullptr);
  EXPECT_NE(c->GetConnectionState(), nullptr);
  EXPECT_NE(c->GetClientFactory(), nullptr);
  EXPECT_NE(c->GetCustoFile(), nullptr);
  EXPECT_EQ(c->GetMailAgentConnector(), nullptr);
  EXPECT_EQ(c->GetCpuUsage(), 0);
  EXPECT_EQ(c->GetCpuTarget(), 0);
  EXPECT_EQ(c->GetReportManager()->GetLevel(), 5);

  // A second bootstrap changes nothing.
  BootstrapAppCenter(3, 0, QString());
  // The second call asked for component 3 and no flags, yet the same centre with the names of
  // component 11 is still there.
  EXPECT_EQ(GetAppCenter(), c);
  EXPECT_EQ(c->GetComponentName(), "KWMailAgent");
}

// Sends one event for each special log file, then checks that the main log holds those it should
// and that each special file holds its own event alone. The first argument of KWLog is the level,
// the second the mask that picks the files, and the third the number that opens the line.
TEST(AppCenter, LogFilesTakeWhatTheirMasksAccept) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  KWLog(2, 0x1000000, 0, "short event");
  KWLogError("C_KWTest::Run() > boom");
  KWLog(4, 32, 0, "gui event");
  KWLog(4, 128, 0, "network event");
  KWLog(5, 0x800000, 0, "install event");
  KWLog(5, 4, 0, "upgrade event");
  KWLog(5, 64, 0, "system event");
  KWLog(0, 1, 0, "never");
  KWLog(2, 1, 1, "tagged");

  QString base = c->GetLogDir() + "KWMailAgent";
  QStringList main = LogLines(base + ".log");
  // A line has four parts parted by "#>": the number given as third argument, the mask in decimal,
  // the local form of date and time, and the text. The texts collected below join the second and
  // the fourth, as in "32:gui event".
  QRegularExpression shape("^(\\d+)#>(\\d+)#>\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d#>(.*)$");
  QStringList texts;
  for (const QString& line : main) {
    auto m = shape.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    texts << m.captured(2) + ":" + m.captured(3);
  }
  // 0x1000000 is 16777216 in decimal. KWLogError gives no mask of its own here, and its line shows
  // 2048 and the "   -Error-" prefix that it adds.
  EXPECT_TRUE(texts.contains("16777216:short event"));
  EXPECT_TRUE(texts.contains("2048:   -Error-C_KWTest::Run() > boom"));
  EXPECT_TRUE(texts.contains("32:gui event"));
  EXPECT_TRUE(texts.contains("64:system event"));
  EXPECT_TRUE(main.filter("never").isEmpty());
  EXPECT_FALSE(main.filter(QRegularExpression("^1#>1#>.*#>tagged$")).isEmpty());
  // The gate URLs of the start-up are logged at level 2.
  EXPECT_FALSE(main.filter("@@@ URL Login\t\t : https://login.example/gate/in.php @@@").isEmpty());

  // Exactly one line is required, so the check also proves that the other events and the start-up
  // lines stayed out of that file. The ASSERT leaves the lambda only, and the remaining files are
  // still checked.
  auto only = [&](const char* suffix, const char* text) {
    QStringList lines = LogLines(base + suffix);
    ASSERT_EQ(lines.size(), 1) << suffix;
    EXPECT_TRUE(lines[0].endsWith(QString("#>") + text)) << lines[0].toStdString();
  };
  only("_Short.log", "short event");
  only("_GUI.log", "gui event");
  only("_Network.log", "network event");
  only("_Install.log", "install event");
  only("_Upgrade.log", "upgrade event");
  only("_System.log", "system event");
  EXPECT_FALSE(QFile::exists(base + "_Http.json"));
  // Every log file is scrambled: the clear text is not in the bytes.
  EXPECT_EQ(nvtest::ReadFile((base + "_GUI.log").toStdString()).find("gui"), std::string::npos);
}

TEST(AppCenter, HttpJsonLogAndPrimaryLevel) {
  C_KWAppCenter* c = Boot("LogLevel=primary\nLogHttpJson=YES\n");
  ASSERT_NE(c, nullptr);
  // At level 2 only "_Short.log" is attached; the JSON journal takes level 5 so it
  // is not attached either.
  EXPECT_EQ(c->GetReportManager()->GetLevel(), 2);
  EXPECT_EQ(c->GetReportManager()->GetTargets().size(), 1);
  // The mask of an error line is 2048 alone, which the one attached file does not take. The next
  // event has 0x1000000 as well, and that one shared bit is enough to have it kept.
  KWLogError("nowhere");
  KWLog(2, 0x1000000 | 2048, 0, "kept");
  QString base = c->GetLogDir() + "KWMailAgent";
  EXPECT_FALSE(QFile::exists(base + ".log"));
  QStringList lines = LogLines(base + "_Short.log");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith("#>kept"));
}

TEST(AppCenter, RawJsonLines) {
  C_KWAppCenter* c = Boot("LogHttpJson=YES\nLogLevel=full\n");
  ASSERT_NE(c, nullptr);
  // Here the text comes first, then level and mask. The JSON file receives the text with a "\n"
  // and no number, mask or time before it, in clear; the main log holds the same line without a
  // prefix.
  c->GetReportManager()->Log("{\"url\":\"x\"}", 5, 0x2000000, 1);
  QString base = c->GetLogDir() + "KWMailAgent";
  EXPECT_EQ(nvtest::ReadFile((base + "_Http.json").toStdString()), "{\"url\":\"x\"}\n");
  EXPECT_TRUE(LogLines(base + ".log").contains("{\"url\":\"x\"}\n"));
}

TEST(AppCenter, ArchivedLogsWhenAsked) {
  C_KWAppCenter* c = Boot("ArchiveLog=YES\n");
  ASSERT_NE(c, nullptr);
  QString path = c->GetLogDir() + "small.log";
  nvtest::WriteFile((path + "0").toStdString(), "old0");
  QDir().mkpath(path + "1");  // a folder counts as taken too
  // The names ending in 0 and 1 are taken, so the full file moves to "small.log2". It moves right
  // after the write that filled it: the path is already gone when WriteLine returns, and the next
  // line starts a new file.
  C_KWReportFile f(path, 5, false, 0, 10, false);
  f.WriteLine("0123456789AB");
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_EQ(nvtest::ReadFile((path + "2").toStdString()), "0123456789AB");
  f.WriteLine("next");
  EXPECT_EQ(nvtest::ReadFile(path.toStdString()), "next");
}

namespace {
struct BoxSeen {
  int count = 0;
  QString caption, text;
  int icon = 0, buttons = 0;
};
// Has to be called before the bootstrap whose box it should catch. The hook answers Ok at once, so
// no box waits for a person, and it notes what the box would have shown. The record is not freed,
// because the hook goes on writing to its address.
BoxSeen* WatchBoxes() {
  auto* seen = new BoxSeen();
  KWMessageBox::SetAnswerHook([seen](const KWMessageBox& box) {
    ++seen->count;
    seen->caption = box.Caption();
    seen->text = box.Text();
    seen->icon = box.Icon();
    seen->buttons = box.Buttons();
    return KWMessageBox::Ok;
  });
  return seen;
}
}  // namespace

TEST(AppCenter, MissingCoreConfShowsTheBox) {
  BoxSeen* seen = WatchBoxes();
  // The folder is passed without a closing slash; the path in the box shows that the centre adds
  // one before the file name.
  QString dir = QString::fromStdString(nvtest::MakeTempDir("empty"));
  BootstrapAppCenter(11, 7, dir);
  EXPECT_EQ(GetAppCenter(), nullptr);
  EXPECT_EQ(seen->count, 1);
  EXPECT_EQ(seen->caption, "Invalid Core configuration.");
  EXPECT_EQ(seen->text, "Invalid file " + dir + "/CoreConf.ini");
  EXPECT_EQ(seen->icon, 3);
  EXPECT_EQ(seen->buttons, 1);
}

TEST(AppCenter, InvalidCoreConfShowsTheBoxWithTheError) {
  BoxSeen* seen = WatchBoxes();
  QString dir = QString::fromStdString(nvtest::MakeTempDir("bad")) + "/";
  nvtest::WriteFile((dir + "CoreConf.ini").toStdString(), "[ {\"name\": \"A\" } ]");
  BootstrapAppCenter(11, 7, dir);
  EXPECT_EQ(GetAppCenter(), nullptr);
  EXPECT_EQ(seen->count, 1);
  EXPECT_TRUE(seen->text.startsWith("Invalid file " + dir + "CoreConf.ini\n"))
      << seen->text.toStdString();
  // The first line of the box names the file and the rest gives the reason. Only the presence of a
  // reason is checked, so its wording may change without breaking the test.
  EXPECT_GT(seen->text.size(), ("Invalid file " + dir + "CoreConf.ini\n").size());
}

// The values have to be in the registry before Boot, which reads them for the whole process. They
// win over "CoreConf.ini" for the server base and the release id, and "update" set to "no" forbids
// updates as the NoUpdate option does.
TEST(AppCenter, RegistryValuesOfTheUser) {
  // The user's registry key of the client and application names.
  C_KWRegistry reg;
  ASSERT_TRUE(reg.CreateKey("HKEY_CURRENT_USER", "Software\\Kestwyn\\Hoardline\\MailAgent", false));
  reg.SetValue("server_data_new", "https://other.example/base", "REG_SZ", 0);
  reg.SetValue("releaseID_new", "R-99", "REG_SZ", 0);
  reg.SetValue("update", "no", "REG_SZ", 0);
  reg.Close();
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetGateUrl(0), "https://other.example/base/gate/bastiongate.php");
  EXPECT_EQ(c->GetGateUrl(7), "https://login.example/gate/in.php");  // did not hold the base
  EXPECT_EQ(c->GetReleaseId(), "R-99");
  EXPECT_FALSE(c->IsUpdateAllowed());
  // Read once per process: removing the value changes nothing.
  C_KWRegistry again;
  again.DeleteValue("HKEY_CURRENT_USER", "Software\\Kestwyn\\Hoardline\\MailAgent",
                    "releaseID_new");
  EXPECT_EQ(c->GetReleaseId(), "R-99");
  // The banner keeps the release id of the fixture, R-42, although GetReleaseId answers the
  // registry's R-99.
  EXPECT_TRUE(c->GetBuildBanner().endsWith("ReleaseID = R-42\n"));
  EXPECT_EQ(c->GetBuildBanner().count('\n'), 3);
}

TEST(AppCenter, NoUpdateOptionAndHiddenFolders) {
  C_KWAppCenter* c = Boot("NoUpdate=YES\n");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->IsUpdateAllowed());
  EXPECT_TRUE(HasHiddenAttribute(c->GetDataDir()));
  EXPECT_TRUE(HasSystemAttribute(c->GetDataDir()));
  EXPECT_TRUE(HasHiddenAttribute(c->GetCacheDir()));
  EXPECT_FALSE(HasHiddenAttribute(c->GetLogDir()));
  // Options are read again at each call; a removed line keeps its last value.
  EXPECT_EQ(c->GetOption("SHA1"), QString());
  nvtest::WriteFile((InstallDir() + "options.txt").toStdString(), "SHA1=abc\n");
  EXPECT_EQ(c->GetOption("SHA1"), "abc");
  // The new file has no NoUpdate line, so "YES" can only come from what was held since the boot.
  EXPECT_EQ(c->GetOption("NoUpdate"), "YES");
  QFile::remove(InstallDir() + "options.txt");
  EXPECT_EQ(c->GetOption("SHA1"), "abc");

  // Threads ask for options while the file changes under them: each answer is
  // one the file held, and the held list stays whole.
  std::vector<std::thread> askers;
  // Thread 0 alone rewrites the file, in every tenth of its 300 rounds; the other three only ask.
  // Each of the 30 versions brings a new name, N0, N10 and so on to N290, so the held list grows
  // while it is being read. All versions carry SHA1=abc, which makes any other answer a failure.
  for (int t = 0; t < 4; ++t)
    askers.emplace_back([c, t] {
      for (int i = 0; i < 300; ++i) {
        if (t == 0 && i % 10 == 0)
          nvtest::WriteFile((InstallDir() + "options.txt").toStdString(),
                            "SHA1=abc\nN" + std::to_string(i) + "=x\n");
        const QString v = c->GetOption("SHA1");
        if (v != "abc") ADD_FAILURE() << v.toStdString();
      }
    });
  for (auto& a : askers) a.join();
}

TEST(AppCenter, CustomizationFolderMovesOnlyTheConfiguration) {
  QString custom = QString::fromStdString(nvtest::MakeTempDir("custom"));
  QFile::copy(QString(NV_TEST_DATA_DIR) + "/CoreConf.ini", custom + "/CoreConf.ini");
  C_KWRegistry reg;
  ASSERT_TRUE(reg.CreateKey("HKEY_LOCAL_MACHINE", "SOFTWARE\\Norvane\\Hoardline", false));
  reg.SetValue("CustomizationFolder", custom, "REG_SZ", 0);
  reg.Close();
  QString base = QString::fromStdString(nvtest::MakeTempDir("base"));  // no CoreConf.ini
  // replace changes `base` itself, so from here on it has backslashes. The expected install folder
  // is therefore turned back to slashes, with the closing one added. As this folder has no
  // "CoreConf.ini", the boot can succeed only through the folder named in the registry.
  BootstrapAppCenter(11, 7, base.replace('/', '\\'));
  C_KWAppCenter* c = TheAppCenter();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetInstallDir(), QString(base).replace('\\', '/') + "/");
  EXPECT_EQ(c->GetClientName(), "Hoardline");
}

TEST(AppCenter, TempDirAndItsFolders) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  nvtest::WriteFile((c->GetBackupDir() + "stale").toStdString(), "x");
  QDir().mkpath(c->GetDownloadDir() + "keep");
  nvtest::WriteFile((c->GetDownloadDir() + "file").toStdString(), "x");
  // Setting the same folder again, written with backslashes, prepares its subfolders anew: Backup
  // is emptied completely, while Download loses its files and keeps its folders.
  c->SetTempDir(c->GetTempDir().replace('/', '\\'));
  EXPECT_FALSE(QFile::exists(c->GetBackupDir() + "stale"));
  EXPECT_TRUE(QFileInfo(c->GetBackupDir()).isDir());
  EXPECT_FALSE(QFile::exists(c->GetDownloadDir() + "file"));
  EXPECT_TRUE(QFileInfo(c->GetDownloadDir() + "keep").isDir());
  QString name = "a?b:c/d*e";
  SanitizeFileName(name);
  // The slash survives, so a relative path can be cleaned in one call without losing its folders.
  EXPECT_EQ(name, "a_b_c/d_e");
}

TEST(AppCenter, SettingsCommands) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  C_KWCommandSwitch* sw = c->GetCommandSwitch();
  Recorder* r = Listen(sw);
  c->SetSetting("shared", "s0", 1);

  // Four pairs go out, but the one with a blank name is dropped: three settings land in scope 2,
  // and 10198 returns just those three pairs in the order sent.
  SendSettings(sw, {"a", "1", " ", "2", "b", "3", "LoginInfo", "type=17|secret"});
  r->Drain(sw);
  EXPECT_EQ(r->Take(10294).size(), 1u);
  auto changed = r->Take(10198);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].fields, (QStringList{"a", "1", "b", "3", "LoginInfo", "type=17|secret"}));
  EXPECT_EQ(c->GetSettingsOfScope(2).size(), 3);
  EXPECT_EQ(c->GetSetting("b"), "3");

  // The secret is never written in clear by the settings log line.
  QStringList log = LogLines(c->GetLogDir() + "KWMailAgent.log");
  EXPECT_FALSE(log.filter(QRegularExpression("#>Back conf : a = 1$")).isEmpty());
  EXPECT_FALSE(log.filter("Back conf : LoginInfo = <hidden>").isEmpty());
  EXPECT_TRUE(log.filter("Back conf : LoginInfo = type").isEmpty());

  // The same values again: no 10294, no 10198. A changed shared value: 10198.
  SendSettings(sw, {"a", "1", "b", "3", "shared", "s1", "odd"});
  r->Drain(sw);
  EXPECT_EQ(r->Take(10294).size(), 1u);
  changed = r->Take(10198);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[1].fields, (QStringList{"shared", "s1"}));
  EXPECT_EQ(c->GetSettingsOfScope(1).value("shared"), "s1");  // keeps its scope

  // 10189 offers shared settings once there is a current login; a value the far
  // side sent is not sent back.
  static int fakeLogin = 0;
  // Only a pointer that is not null is needed to count as logged in. It points to a plain int, so
  // nothing may read a login through it, and it is set back to null as soon as the offers are
  // checked.
  SetCurrentLogin(reinterpret_cast<C_KWDataLoginInfo*>(&fakeLogin));
  c->SetSetting("other", "o1", 1);
  c->SaveLocalConfig(false);
  r->Drain(sw);
  auto offers = r->Take(10189);
  // "shared" was last set by a received command and is left out; "other" was set on this side and
  // is the one pair offered.
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].fields, (QStringList{"other", "o1"}));
  c->SaveLocalConfig(false);  // nothing new
  r->Drain(sw);
  EXPECT_EQ(r->Take(10189).size(), 1u);
  c->SaveLocalConfig(true);  // release: every non-empty shared value again
  r->Drain(sw);
  offers = r->Take(10189);
  ASSERT_EQ(offers.size(), 2u);
  // Two pairs make the four fields: "shared" is now offered too, although its value came from the
  // far side.
  EXPECT_EQ(offers[1].fields.size(), 4);
  SetCurrentLogin(nullptr);

  // 10187 names the shared then the received settings.
  c->LoadLocalConfig(false);
  r->Drain(sw);
  auto names = r->Take(10187);
  ASSERT_EQ(names.size(), 1u);
  QStringList fields = names[0].fields;
  // Five names are two shared and three received. The size has to be asserted first, since the
  // ranges below step two entries into the list. Sets are compared because the order inside each
  // group is not fixed.
  ASSERT_EQ(fields.size(), 5);
  EXPECT_EQ(QSet<QString>(fields.begin(), fields.begin() + 2), (QSet<QString>{"shared", "other"}));
  EXPECT_EQ(QSet<QString>(fields.begin() + 2, fields.end()),
            (QSet<QString>{"a", "b", "LoginInfo"}));

  // A credential in an address is masked whatever the setting's name; a pair
  // the settings file could not give back whole is refused with an error line.
  SendSettings(sw, {"HttpProxy", "http://ann:pw@proxy.lan:3128", "eq", "=start", "nl", "end\n"});
  r->Drain(sw);
  // LogLines gives the file as it was when read, so the log has to be read again to see the lines
  // of the last command.
  log = LogLines(c->GetLogDir() + "KWMailAgent.log");
  EXPECT_FALSE(log.filter("Back conf : HttpProxy = http://***@proxy.lan:3128").isEmpty());
  EXPECT_TRUE(log.filter("ann:pw").isEmpty());
  EXPECT_FALSE(log.filter("Back conf : eq refused").isEmpty());
  EXPECT_FALSE(c->HasSetting("eq"));
  EXPECT_FALSE(c->HasSetting("nl"));
}

TEST(AppCenter, ConnectionAnnouncementsAndMobileDownload) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  C_KWCommandSwitch* sw = c->GetCommandSwitch();
  Recorder* r = Listen(sw);
  // Listen does not subscribe to these two ids, and without the registration their counts below
  // would stay at zero.
  sw->RegisterCommandID(10173, r);
  sw->RegisterCommandID(10283, r);
  ConnectionState* state = c->GetConnectionState();
  // The option forces the type (the polling thread started by the first lookup
  // detects the same); out of range it is ignored.
  nvtest::WriteFile((InstallDir() + "options.txt").toStdString(), "ConnexionType=2\n");
  EXPECT_EQ(state->DetectConnectionType(), 2);
  // Gate 5 follows the connection type at each call: type 2 gives the mobile address, and type 1,
  // set at the end of the test, gives the usual one.
  EXPECT_EQ(c->GetGateUrl(5), "https://mobile.example/dl/gate/download.php");
  nvtest::WriteFile((InstallDir() + "options.txt").toStdString(), "ConnexionType=7\n");
  EXPECT_EQ(state->DetectConnectionType(), 2);
  state->SetOnlineState(3);
  state->SetOnlineState(3);  // unchanged: no second announcement
  r->Drain(sw);
  auto types = r->Take(10283);
  // Both lookups above answered 2, yet the type was announced once; the state, set twice to 3, was
  // announced once as well.
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(r->Take(10173).size(), 1u);
  nvtest::WriteFile((InstallDir() + "options.txt").toStdString(), "ConnexionType=1\n");
  EXPECT_EQ(state->DetectConnectionType(), 1);
  EXPECT_EQ(c->GetGateUrl(5), "https://svc.example/api/gate/download.php");
}

TEST(AppCenter, NoOfferBeforeTheBroadcastIsReleased) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  Recorder* r = Listen(c->GetCommandSwitch());
  static int fakeLogin = 0;
  SetCurrentLogin(reinterpret_cast<C_KWDataLoginInfo*>(&fakeLogin));
  // The same steps lead to an offer in SettingsCommands, where settings commands had come in
  // before the save. Here none has, so the save offers nothing.
  c->SetSetting("shared", "x", 1);
  c->SaveLocalConfig(false);
  // Without this wait an empty list would prove nothing, as an offer could still be in the queue.
  r->Drain(c->GetCommandSwitch());
  EXPECT_TRUE(r->Take(10189).empty());
  SetCurrentLogin(nullptr);
}

TEST(AppCenter, SettingsReachTranslateAndTheCryptTools) {
  C_KWAppCenter* c = Boot();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Translate("Disque local"), "Disque local");
  EXPECT_EQ(C_KWToolCrypt::GetCryptedSize(9), 9u);
  // The text to translate, behind "IDTS_", is the name of the setting that holds its translation.
  // Before the setting exists Translate gives the text back, and afterwards the new value counts
  // at once, without another boot.
  c->SetSetting("IDTS_Disque local", "Local disk", 2);
  c->SetSetting("crypto_type", "KW3DESCBC", 2);
  EXPECT_EQ(Translate("Disque local"), "Local disk");
  // Triple DES works in blocks of 8 bytes, so 9 bytes take two blocks just as 16 do, and both give
  // 28. Without the setting the size was unchanged, 9 for 9.
  EXPECT_EQ(C_KWToolCrypt::GetCryptedSize(9), 28u);
  EXPECT_EQ(C_KWToolCrypt::GetCryptedSize(16), 28u);
}
