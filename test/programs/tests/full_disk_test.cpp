// Every program's writer of a file that is kept (a store's item and folder
// files, a verb's output file, the pictures, the diagnostics' archive) run
// by hand over files that are there, on a disk with no room left and under
// a limit on file sizes with SIGXFSZ at its default (as a shell leaves it)
// and ignored: the program ends with its
// failure code and says why with the system's reason, every file that was
// there is byte for byte as before, and nothing new is left beside them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Pictures.h"
#include "StoresRegistry.h"
#include "test/support/FullDisk.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// One writer, run by hand.
struct Row {
  const char* writer;
  // Puts the files that are there into `folder` (empty at the call).
  std::function<void(const std::string& folder)> before;
  // The command (program first), writing into `folder`; "K=V" words before
  // the program set its environment.
  std::function<std::vector<std::string>(const std::string& folder)> command;
  int code;                   // the failure code it ends with
  std::string says;           // a part of its line on standard error, before the reason
  rlim_t limit = 512;         // the limit on file sizes, below what it writes
  // Run once the disk has room again, on the files left: an empty answer
  // when they serve as before the call, else what went wrong.
  std::function<std::string(const std::string& folder)> after = nullptr;
};

enum class Way { kFullDisk, kFileSizeLimit, kFileSizeLimitSignalIgnored };

struct Outcome {
  int code = -1;
  std::string err;
  bool kept = false;    // every file as before, nothing new
  std::string changed;  // what differs, where not kept
  std::string after;    // what the row's after-check found wrong
};

// Runs `argv` with standard error into `errPath`; in the child, `limit`
// bytes for a file when given, its signal as `signal` says. Standard error passes through a pipe, so that
// the limit cuts the writer's files and never the line that says why. Its
// exit code, or 128 + its signal.
int RunWriter(std::vector<std::string> argv, const std::string& errPath, rlim_t limit,
        nvtest::SizeSignal signal = nvtest::SizeSignal::kDefault) {
  std::vector<std::string> env;
  while (!argv.empty() && argv.front().find('=') != std::string::npos && argv.front().front() != '/') {
    env.push_back(argv.front());
    argv.erase(argv.begin());
  }
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(err[1], 2);
    for (std::string& e : env) ::putenv(e.data());
    if (limit != 0 && !nvtest::LimitFileSizes(limit, signal)) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(err[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) said.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(err[0]);
  std::ofstream(errPath, std::ios::binary) << said;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the row's writer over its files on a full disk or under a limit.
Outcome RunRow(const Row& row, Way way) {
  const std::string top = nvtest::MakeTempDir("full");
  const std::string folder = top + "/disk";
  fs::create_directory(folder);
  const std::string errPath = top + "/stderr";
  const std::string report = top + "/report";
  auto body = [&]() -> int {
    row.before(folder);
    const auto was = nvtest::Snapshot(folder);
    if (way == Way::kFullDisk && !nvtest::FillUp(folder)) return 120;
    const int code = RunWriter(row.command(folder), errPath, way == Way::kFullDisk ? 0 : row.limit,
                         way == Way::kFileSizeLimit ? nvtest::SizeSignal::kDefault : nvtest::SizeSignal::kIgnored);
    ::unlink((folder + "/.filler").c_str());
    const auto is = nvtest::Snapshot(folder);
    std::ofstream out(report, std::ios::binary);
    out << code << '\n' << nvtest::Differences(was, is).size() << '\n' << nvtest::Differences(was, is);
    out << (row.after ? row.after(folder) : std::string());
    return out ? 0 : 121;
  };
  Outcome o;
  // Room for the files that are there and no more: the tmpfs is filled up.
  const int ran = way == Way::kFullDisk ? nvtest::InSmallTmpfs(folder, 4 << 20, body) : body();
  if (ran != 0) {
    o.changed = "the run could not be made (" + std::to_string(ran) + ")";
    return o;
  }
  std::ifstream in(report, std::ios::binary);
  size_t changedBytes = 0;
  in >> o.code >> changedBytes;
  in.get();
  o.changed.resize(changedBytes);
  in.read(o.changed.data(), static_cast<std::streamsize>(changedBytes));
  o.after.assign(std::istreambuf_iterator<char>(in), {});
  o.kept = o.changed.empty();
  o.err = nvtest::ReadFile(errPath);
  fs::remove_all(top);
  return o;
}

void Check(const std::vector<Row>& rows) {
  if (!nvtest::CanMountTmpfs()) GTEST_SKIP() << "needs root to mount a small file system";
  for (const Row& row : rows) {
    for (Way way : {Way::kFullDisk, Way::kFileSizeLimit, Way::kFileSizeLimitSignalIgnored}) {
      const bool full = way == Way::kFullDisk;
      SCOPED_TRACE(std::string(row.writer) + (full                             ? ", on a full disk"
                                              : way == Way::kFileSizeLimit ? ", under a limit on file sizes"
                                                                           : ", under a limit, SIGXFSZ ignored"));
      const Outcome o = RunRow(row, way);
      EXPECT_EQ(o.code, row.code) << o.err;
      EXPECT_TRUE(o.kept) << o.changed;
      EXPECT_NE(o.err.find(row.says), std::string::npos) << o.err;
      // The system's reason, in its own words or in the lower case of the verbs' lines.
      const std::string reason = full ? "o space left on device" : "ile too large";
      EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
      EXPECT_EQ(o.after, "");
    }
  }
}

const std::string kBin = NV_BIN_DIR;

// The folder holds pictures, each a whole PNG (its signature first, its end
// chunk last): what the drawing program left with room, and so what the run
// on a full disk must leave as it was.
std::string WholePictures(const std::string& folder) {
  std::string wrong;
  size_t pictures = 0;
  for (const auto& [name, bytes] : nvtest::Snapshot(folder)) {
    if (!name.ends_with(".png")) continue;
    ++pictures;
    if (!programstest::WholePicture(bytes)) wrong += "not a whole picture: " + name + "\n";
  }
  if (pictures == 0) wrong += "no pictures\n";
  return wrong;
}

TEST(FullDisk, ThePicturesThatWereThereStayAsTheyWere) {
  const std::string xwd2png = std::string(NV_SAMPLES_DIR) + "/hoardline/xwd2png.py";
  const std::vector<Row> rows = {
      {"hoardline_sample_pictures",
       [](const std::string& folder) {
         nvtest::RunProgramStderr(kBin + "/hoardline_sample_pictures", {folder}, nullptr);
       },
       [](const std::string& folder) {
         return std::vector<std::string>{kBin + "/hoardline_sample_pictures", folder};
       },
       1, "hoardline_sample_pictures: cannot write the pictures into ", 512,
       [](const std::string& folder) { return WholePictures(folder); }},
      {"widgets_gallery",
       [](const std::string& folder) {
         nvtest::RunProgramStderr(kBin + "/widgets_gallery", {folder}, nullptr);
       },
       [](const std::string& folder) {
         return std::vector<std::string>{kBin + "/widgets_gallery", folder};
       },
       1, "widgets_gallery: cannot write the pictures into ", 512,
       [](const std::string& folder) { return WholePictures(folder); }},
      // The demo's screenshot, from the X server's dump.
      {"xwd2png.py",
       [&](const std::string& folder) {
         nvtest::WriteFile(folder + "/screen.xwd", programstest::WindowDump(64, 64));
         nvtest::RunProgramStderr("/usr/bin/env", {"python3", xwd2png, folder + "/screen.xwd", folder + "/screen.png"},
                                  nullptr);
       },
       [&](const std::string& folder) {
         return std::vector<std::string>{"/usr/bin/env", "python3", xwd2png, folder + "/screen.xwd",
                                         folder + "/screen.png"};
       },
       1, "xwd2png.py: cannot write ", 512, [](const std::string& folder) { return WholePictures(folder); }},
  };
  Check(rows);
}

// The collector's archive over one that was there, with its work folder on
// the full disk (the facts it copies fail, the archive goes where there is
// room) or beside it (the archive fails on the full disk, the facts under the
// limit); the export of a registry key over an export that was there; the
// records nvperf adds to the files it keeps.
TEST(FullDisk, DiagnosticsAndRegistry) {
  const std::string nvdiag = std::string(NV_DIAG_DIR) + "/nvdiag";
  // The file that was there: the archive of an earlier run.
  auto oldArchive = [](const std::string& folder) {
    nvtest::WriteFile(folder + "/nvdiag.tar.gz", std::string(3000, 'a'));
  };
  // The folder beside the disk (the test's own) keeps no work folder.
  auto noWorkFolder = [](const std::string& folder) {
    std::string left;
    for (const auto& e : fs::directory_iterator(fs::path(folder).parent_path()))
      if (e.path().filename().string().rfind('q', 0) == 0) left += "a work folder is left: " + e.path().string() + "\n";
    return left;
  };
  auto registryRoot = [](const std::string& folder) { return fs::path(folder).parent_path().string() + "/root"; };
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Norvane\\Probe";
  const std::vector<Row> rows = {
      {"nvdiag, its work folder on the full disk, the archive beside it",
       [&](const std::string& folder) { oldArchive(fs::path(folder).parent_path().string()); },
       [&](const std::string& folder) {
         return std::vector<std::string>{"TMPDIR=" + folder, nvdiag, "/s",
                                         "/o=" + fs::path(folder).parent_path().string()};
       },
       1, "nvdiag: cannot write ", 512,
       [](const std::string& folder) -> std::string {
         // The folder beside has room: the archive there is the old one still.
         const std::string beside = fs::path(folder).parent_path().string();
         return nvtest::ReadFile(beside + "/nvdiag.tar.gz") == std::string(3000, 'a')
                    ? std::string()
                    : "the archive beside was replaced";
       }},
      {"nvdiag, its work folder elsewhere", oldArchive,
       [&](const std::string& folder) {
         return std::vector<std::string>{"TMPDIR=" + fs::path(folder).parent_path().string(), nvdiag, "/s",
                                         "/o=" + folder};
       },
       1, "nvdiag: cannot write ", 512, noWorkFolder},
      {"plat-reg export",
       [&](const std::string& folder) {
         // A key with more in it than the limit on file sizes lets through.
         std::string reg = "Windows Registry Editor Version 5.00\n\n[" + key + "]\n";
         for (int i = 0; i < 40; ++i) reg += "\"Value" + std::to_string(i) + "\"=\"" + std::string(30, 'v') + "\"\n";
         const std::string file = fs::path(folder).parent_path().string() + "/probe.reg";
         nvtest::WriteFile(file, reg);
         nvtest::RunProgramStderr(kBin + "/plat-reg", {"import", file}, nullptr, {"PLAT_ROOT=" + registryRoot(folder)});
         nvtest::WriteFile(folder + "/probe.reg", "an export that was there\n");
       },
       [&](const std::string& folder) {
         return std::vector<std::string>{"PLAT_ROOT=" + registryRoot(folder), kBin + "/plat-reg", "export", key,
                                         folder + "/probe.reg"};
       },
       1, "/probe.reg: cannot write: ", 512,
       [&](const std::string& folder) -> std::string {
         // With room, the same export is made over the old one.
         std::string err;
         const int code = nvtest::RunProgramStderr(kBin + "/plat-reg", {"export", key, folder + "/probe.reg"}, &err,
                                                   {"PLAT_ROOT=" + registryRoot(folder)});
         const std::string text = nvtest::ReadFile(folder + "/probe.reg");
         if (code != 0 || text.find("\"Value39\"") == std::string::npos) return "no export with room: " + err;
         return std::string();
       }},
      {"nvperf's records added to the files it keeps",
       [](const std::string& folder) {
         // The program's copy and its configuration lie beside the disk; the
         // files it adds to, a page each, are on it.
         const std::string prog = fs::path(folder).parent_path().string() + "/prog";
         fs::create_directories(prog);
         fs::copy_file(kBin + "/nvperf", prog + "/nvperf");
         nvtest::WriteFile(prog + "/nvperf_config.ini", "num_captures=1\ndelay_interval=10\n"
                                                        "write_performance_data=false\n"
                                                        "output_file_test_automation=" + folder + "/auto.log\n"
                                                        "output_app_names=" + folder + "/names.txt\n");
         nvtest::WriteFile(folder + "/auto.log", std::string(4096, 'a'));
         nvtest::WriteFile(folder + "/names.txt", std::string(4096, 'n'));
       },
       [](const std::string& folder) {
         return std::vector<std::string>{fs::path(folder).parent_path().string() + "/prog/nvperf"};
       },
       0, "nvperf: the application names file "},
  };
  Check(rows);
}

// The mail agent's verbs over a copy of the sample stores in the row's
// folder, the registry naming them; the agent's own files (its
// configuration, its log, the registry) lie outside, under PLAT_ROOT.
class MailAgent {
 public:
  MailAgent() {
    const std::string install = nvtest::MakeTempDir("agent");
    m_agent = install + "/KWMailAgent64";
    fs::copy_file(kBin + "/KWMailAgent64", m_agent);
    nvtest::WriteFile(install + "/CoreConf.ini", programstest::kAgentConfiguration);
    // What the stores answer before any call, from a copy of their own.
    const std::string pristine = nvtest::MakeTempDir("pristine");
    PutStores(pristine);
    m_answers = Answers();
  }
  const std::string& Agent() const { return m_agent; }

  // The sample stores copied into `folder`, with a message to restore, and
  // the registry naming them.
  void PutStores(const std::string& folder) const {
    const std::string samples = NV_SAMPLES_DIR;
    fs::copy(samples + "/mailstore", folder + "/mailstore", fs::copy_options::recursive);
    fs::copy(samples + "/oestore", folder + "/oestore", fs::copy_options::recursive);
    // Past the limit on file sizes of the rows: 616 bytes.
    fs::copy_file(samples + "/mailstore/1-personal/Inbox/0002.eml", folder + "/msg.eml");
    const std::string reg = nvtest::MakeTempDir("reg") + "/outlook.reg";
    nvtest::WriteFile(reg, programstest::StoresRegistry(folder + "/mailstore", folder + "/oestore"));
    nvtest::RunProgram(kBin + "/plat-reg", {"import", reg});
  }

  // Empty when the registered stores answer as the sample stores did: the
  // Inbox's messages (OLM), Outlook Express's folder 1 (L 1) and the backup
  // client's session over the agent.
  std::string AnswersAsBefore() const {
    const std::string now = Answers();
    return now == m_answers ? std::string() : "the stores answer\n" + now + "\nwhere they answered\n" + m_answers;
  }

 private:
  // A program's exit code and what it printed, kept outside the row's folder.
  static std::string Said(const std::vector<std::string>& command) {
    const std::string out = nvtest::MakeTempDir("said") + "/out";
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >\"$OUT\" 2>&1"};
    args.insert(args.end(), command.begin(), command.end());
    const std::string env = "OUT=" + out;
    std::string err;
    const int code = nvtest::RunProgramStderr("/bin/sh", args, &err, {env});
    return "$ " + fs::path(command[0]).filename().string() + " -> " + std::to_string(code) + "\n" +
           nvtest::ReadFile(out) + err;
  }
  std::string Answers() const {
    const std::string lists = nvtest::MakeTempDir("lists");
    std::string text = Said({m_agent, "OLM", "Personal Folders\\Inbox", lists + "/inbox.lst"});
    text += Said({kBin + "/kw_list_dump", lists + "/inbox.lst"});
    text += Said({m_agent, "L", "1", lists + "/oe.lst"});
    text += Said({kBin + "/kw_list_dump", lists + "/oe.lst"});
    text += Said({kBin + "/kw_mail_client", m_agent, "Hoardline", nvtest::MakeTempDir("client")});
    return text;
  }

  std::string m_agent;
  std::string m_answers;
};

// The verbs that store a message and those that write a file: each fails
// with -1 (255) and says why, and leaves the stores and the file under its
// output's name as they were; with room again the stores answer as before.
TEST(FullDisk, MailVerbs) {
  if (!nvtest::CanMountTmpfs()) GTEST_SKIP() << "needs root to mount a small file system";
  const MailAgent mail;
  const std::string agent = mail.Agent();
  auto stores = [&mail](const std::string& folder) { mail.PutStores(folder); };
  // The same, with an older file under the output's name.
  auto storesAndOld = [&mail](const std::string& name) {
    return [&mail, name](const std::string& folder) {
      mail.PutStores(folder);
      nvtest::WriteFile(folder + "/" + name, "an older file\n");
    };
  };
  auto asBefore = [&mail](const std::string&) { return mail.AnswersAsBefore(); };
  const std::vector<Row> rows = {
      {"ORM: a message restored into an Outlook folder", stores,
       [agent](const std::string& folder) {
         return std::vector<std::string>{agent, "ORM", folder + "/msg.eml", "Personal Folders\\Inbox"};
       },
       255, "ORM failed: the folder \"Personal Folders\\Inbox\" could not take the message: ", 512, asBefore},
      // Into a folder the verb makes first: a failed restore leaves no folder.
      {"ORM: a message restored into a folder it makes", stores,
       [agent](const std::string& folder) {
         return std::vector<std::string>{agent, "ORM", folder + "/msg.eml", "Personal Folders\\Inbox\\New"};
       },
       255, "ORM failed: the folder \"Personal Folders\\Inbox\\New\" could not take the message: ", 512, asBefore},
      {"R: a message restored into an Outlook Express folder", stores,
       [agent](const std::string& folder) {
         return std::vector<std::string>{agent, "R", "1", folder + "/msg.eml"};
       },
       255, "R failed: folder 1 could not take the message: ", 512, asBefore},
      // Its text, the stores' top-level names, is 27 bytes.
      {"OPFN: the names of the top-level folders", stores,
       [agent](const std::string& folder) {
         return std::vector<std::string>{agent, "OPFN", folder + "/names.txt"};
       },
       255, "OPFN failed: cannot write ", 16},
      {"OSM: an Outlook message saved", storesAndOld("out.eml"),
       [agent](const std::string& folder) {
         return std::vector<std::string>{agent, "OSM", "Personal Folders\\Inbox", "2", folder + "/out.eml"};
       },
       255, "OSM failed: cannot write ", 512, asBefore},
      // The Outlook Express messages are 159 to 221 bytes.
      {"S: an Outlook Express message saved", storesAndOld("out.eml"),
       [agent](const std::string& folder) {
         return std::vector<std::string>{agent, "S", "1", "2147483648", folder + "/out.eml"};
       },
       255, "S failed: cannot write ", 128},
      // A contact file of the samples is some 370 bytes.
      {"OSUC: an Outlook contact saved", storesAndOld("out.contact"),
       [agent](const std::string& folder) {
         return std::vector<std::string>{agent, "OSUC", "1", folder + "/out.contact"};
       },
       255, "OSUC failed: cannot write ", 128},
      // A contact from a contact document, and from a contact file.
      {"ORUCX: an Outlook contact restored from its document",
       [&mail](const std::string& folder) {
         mail.PutStores(folder);
         nvtest::WriteFile(folder + "/in.xml", "<contact><fullname>5A6F65</fullname></contact>");
       },
       [agent](const std::string& folder) {
         return std::vector<std::string>{agent, "ORUCX", folder + "/in.xml"};
       },
       255, "ORUCX failed: the contacts folder could not take the contact: ", 16},
      {"ORUCT: an Outlook contact restored from its file",
       [&mail](const std::string& folder) {
         mail.PutStores(folder);
         fs::copy_file(folder + "/mailstore/1-personal/Contacts/0001.contact", folder + "/in.contact");
       },
       [agent](const std::string& folder) {
         return std::vector<std::string>{agent, "ORUCT", folder + "/in.contact"};
       },
       255, "ORUCT failed: the contacts folder could not take the contact: ", 16},
  };
  Check(rows);
}

// A list verb whose list passes the limit on file sizes ends with -1 (255)
// and its line with the reason, with the limit's signal at its default (as a
// shell leaves it) or ignored; its list is as the failed write left it:
// written in place as far as it got, never finished.
TEST(FullDisk, AListVerbPastTheFileSizeLimitEndsInWords) {
  const MailAgent mail;
  for (const nvtest::SizeSignal signal : nvtest::kBothSizeSignals) {
    SCOPED_TRACE(nvtest::Describe(signal));
    const std::string folder = nvtest::MakeTempDir("olm");
    mail.PutStores(folder);
    ASSERT_EQ(nvtest::RunProgram("/bin/sh", {std::string(NV_SAMPLES_DIR) + "/mailstore/generate-folder.sh",
                                             folder + "/mailstore/1-personal/Inbox", "200"}),
              0);
    const std::string list = folder + "/out.lst";
    const int code = RunWriter({mail.Agent(), "OLM", "Personal Folders\\Inbox", list}, folder + "/stderr", 1024, signal);
    const std::string said = nvtest::ReadFile(folder + "/stderr");
    EXPECT_EQ(code, 255) << said;
    EXPECT_NE(said.find("OLM failed: cannot write " + list + ": file too large"), std::string::npos) << said;
    std::string dump;
    nvtest::RunProgramStderr(kBin + "/kw_list_dump", {list}, &dump);
    EXPECT_NE(dump.find("never finished"), std::string::npos) << dump;
    fs::remove_all(folder);
  }
}

}  // namespace
