/*
 * Checks the text form of the registry in both directions: text is parsed into a RegFile, applied
 * to the registry, read back through RegKey and exported again. Parse and Apply are separate
 * steps, and the refusal tests rest on that: a text that fails to parse must leave no changes to
 * apply. Several tests export a tree, delete it, import the export and compare, so the tree is
 * rebuilt from the text alone. Others run the plat-reg tool as a child process and check its exit
 * code, its error line and the files it leaves.
 */
#include "platform/RegFile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/Registry.h"
#include "platform/tests/PlatTestUtil.h"
#include "test/support/FullDisk.h"

using namespace plat;

namespace {

// Holds forms the parser has to accept but the exporter does not write: CRLF line ends, a comment,
// and hex bytes continued on the next line after a backslash. The hex(2) bytes are UTF-16, low
// byte first: 25,00,41,00,25,00,00,00 is "%A%" with its zero.
const char* kSample =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane]\r\n"
    "@=\"default\"\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\Q \\\"x\\\"\"\r\n"
    "\"Count\"=dword:0000002a\r\n"
    "\"Bin\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Sub]\r\n"
    "\"x\"=\"y\"\r\n";

// Export's result code is not passed on, so callers judge by the text they get back.
std::string ExportOf(const std::string& key) {
  std::string text, error;
  RegFile::Export(key, text, &error);
  return text;
}

}  // namespace

TEST(RegFile, ImportsEveryFormAndExportsWhatItImported) {
  RegFile f;
  std::string error;
  ASSERT_EQ(RegFile::Parse(kSample, f, &error), kSuccess) << error;
  ASSERT_EQ(f.Apply(&error), kSuccess) << error;

  RegKey k;
  ASSERT_EQ(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE\\Norvane", kKeyRead, k), kSuccess);
  std::vector<uint8_t> d;
  uint32_t type = 0;
  // The empty name addresses the key's default value, written as @ in the text. The stored text
  // keeps its zero, so seven letters make 8 bytes.
  ASSERT_EQ(k.QueryValue("", &type, &d), kSuccess);
  EXPECT_EQ(std::string(d.begin(), d.end()), std::string("default\0", 8));
  // Asked for as "path" although the sample says "Path", so the lookup also relies on names
  // ignoring case. With the escapes undone, 22 characters and the zero make 23.
  ASSERT_EQ(k.QueryValue("path", &type, &d), kSuccess);
  EXPECT_EQ(std::string(d.begin(), d.end()), std::string("C:\\Program Files\\Q \"x\"\0", 23));
  // dword:0000002a is stored low byte first, as 2a 00 00 00.
  ASSERT_EQ(k.QueryValue("Count", &type, &d), kSuccess);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(d, (std::vector<uint8_t>{0x2a, 0, 0, 0}));
  ASSERT_EQ(k.QueryValue("Bin", &type, &d), kSuccess);
  EXPECT_EQ(d, (std::vector<uint8_t>{1, 2, 3}));
  // Text comes out of QueryValue as UTF-8 here, so the eight bytes of the sample read back as
  // four.
  ASSERT_EQ(k.QueryValue("Exp", &type, &d), kSuccess);
  EXPECT_EQ(type, kRegExpandSz);
  EXPECT_EQ(std::string(d.begin(), d.end()), std::string("%A%\0", 4));
  ASSERT_EQ(k.QueryValue("Q", &type, &d), kSuccess);
  EXPECT_EQ(type, kRegQword);

  std::string exported = ExportOf("HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane");
  // The export has its own fixed form and differs from the sample: lines end in LF, the comment is
  // gone, the bytes of Bin stand on one line and a blank line closes each key.
  EXPECT_EQ(exported,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane]\n"
            "@=\"default\"\n"
            "\"Path\"=\"C:\\\\Program Files\\\\Q \\\"x\\\"\"\n"
            "\"Count\"=dword:0000002a\n"
            "\"Bin\"=hex:01,02,03\n"
            "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\n"
            "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Sub]\n"
            "\"x\"=\"y\"\n\n");

  // The export reads back to the same registry.
  ASSERT_EQ(RegKey::DeleteTree(RegRoot::LocalMachine, "SOFTWARE\\Norvane"), kSuccess);
  // The tree is gone by now, so what the second export shows must come from this text and not from
  // values left by the first import.
  ASSERT_EQ(RegFile::Parse(exported, f, &error), kSuccess) << error;
  ASSERT_EQ(f.Apply(&error), kSuccess);
  EXPECT_EQ(ExportOf("HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane"), exported);
}

TEST(RegFile, NamesWithLineBreaksReadBackFromTheirExport) {
  RegKey k;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "Software\\Breaks", kKeyAllAccess, k), kSuccess);
  // The length is explicit because the name holds a zero byte, where a plain conversion would
  // stop. The 15 counts 14 written characters and the literal's own closing zero.
  const std::string name("two\nlines\r\0end", 15);
  ASSERT_EQ(k.SetValue(name, kRegDword, "\x01\0\0\0", 4), kSuccess);

  const std::string exported = ExportOf("HKEY_CURRENT_USER\\Software\\Breaks");
  ASSERT_EQ(RegKey::DeleteTree(RegRoot::CurrentUser, "Software\\Breaks"), kSuccess);
  RegFile f;
  std::string error;
  ASSERT_EQ(RegFile::Parse(exported, f, &error), kSuccess) << error;
  ASSERT_EQ(f.Apply(&error), kSuccess) << error;
  ASSERT_EQ(RegKey::Open(RegRoot::CurrentUser, "Software\\Breaks", kKeyRead, k), kSuccess);
  std::string read;
  // Enumeration returns the name as stored, so the comparison covers its exact bytes, zeros
  // included, which a lookup by name would not show.
  ASSERT_EQ(k.EnumValue(0, read), kSuccess);
  EXPECT_EQ(read, name);
}

TEST(RegFile, MalformedFilesAreRefusedWholeAndChangeNothing) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 1: empty file"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\x]\n", "line 1: expected"},
      {"Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n", "line 2: value outside of a key"},
      {"Windows Registry Editor Version "
       "5.00\n[HKEY_CURRENT_USER\\ok]\n\"a\"=\"b\"\n[HKEY_NOWHERE\\x]\n",
       "line 4: unknown root key \"HKEY_NOWHERE\""},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\ok]\n\"a\"=dword:123456789\n",
       "line 3: malformed dword"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\ok]\n\"a\"=hex:1g\n",
       "line 3: malformed hex"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\ok]\n\"a=\"b\"\n", "line 3:"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\ok\n",
       "line 2: key line without"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\a\\\\b]\n",
       "line 2: invalid key path"},
      {"Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\ok]\n\"a\"=str:x\n",
       "line 3: unknown value form"},
  };
  // Several of the texts name this key and this value. Had the HKEY_NOWHERE text been applied up
  // to its fault, "old" would have become "b" and the snapshots would differ.
  RegKey seed;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "ok", kKeyAllAccess, seed), kSuccess);
  ASSERT_EQ(seed.SetValue("a", kRegSz, "old", 4), kSuccess);
  const std::string before = ExportOf("HKEY_CURRENT_USER");
  for (const Case& c : cases) {
    RegFile f;
    std::string error;
    EXPECT_EQ(RegFile::Parse(c.text, f, &error), kInvalidData) << c.text;
    // Searching backwards from position 0 can match at the very start and nowhere else, which
    // makes this a prefix test.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
    EXPECT_TRUE(f.Changes().empty());
  }
  EXPECT_EQ(ExportOf("HKEY_CURRENT_USER"), before);
}

TEST(RegFile, ToolImportsExportsAndRefusesBadFilesWithAClearError) {
  std::string dir = nvtest::MakeTempDir("tool");
  ASSERT_TRUE(nvtest::WriteFile(dir + "/good.reg", kSample));
  // The valid key comes before the unknown root, so a tool that applied lines as it read them
  // would leave SOFTWARE\Bad behind.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/bad.reg",
                                "Windows Registry Editor Version 5.00\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bad]\n\"v\"=\"1\"\n"
                                "[HKEY_BOGUS\\x]\n"));
  std::string tool = std::string(NV_BIN_DIR) + "/plat-reg";
  // Returns the tool's exit code, or -1 if it did not start or no code was filled in; -1 cannot be
  // mistaken for the expected 0, 1 or 2.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tool);
    plat::Process p;
    plat::StartOptions o;
    if (plat::Process::Start(args, o, p) != kSuccess) return -1;
    int code = -1;
    p.Wait(20000, &code);
    return code;
  };
  EXPECT_EQ(run({"import", dir + "/good.reg"}), 0);
  EXPECT_EQ(run({"export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane", dir + "/out.reg"}), 0);
  // The file was written by another process and is compared with an export made in this one, so
  // both must see the same registry.
  EXPECT_EQ(nvtest::ReadFile(dir + "/out.reg"), ExportOf("HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane"));
  EXPECT_EQ(run({"import", dir + "/bad.reg"}), 1);
  RegKey k;
  EXPECT_EQ(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE\\Bad", kKeyRead, k), kFileNotFound);
  EXPECT_EQ(run({"export", "HKEY_NOPE\\x", dir + "/x.reg"}), 1);
  // An unknown command gives 2, set apart from the 1 of a known command that failed.
  EXPECT_EQ(run({"frobnicate"}), 2);
  EXPECT_EQ(run({"--help"}), 0);
}

TEST(RegFile, KeyNamesWithLineBreaksReadBackFromTheirExport) {
  const std::string odd("two\nlines\r", 10);
  RegKey k;
  ASSERT_EQ(
      RegKey::Create(RegRoot::CurrentUser, "Software\\Keys\\" + odd + "\\\"q\"]", kKeyAllAccess, k),
      kSuccess);
  ASSERT_EQ(k.SetValue("v", kRegDword, "\x07\0\0\0", 4), kSuccess);
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "Software\\Keys\\plain]", kKeyAllAccess, k),
            kSuccess);
  const std::string exported = ExportOf("HKEY_CURRENT_USER\\Software\\Keys");
  // A path with line breaks is written as a quoted string, which keeps it on one line: a break
  // becomes a backslash and a letter, a backslash is doubled and a quote gets a backslash before
  // it.
  EXPECT_NE(exported.find(
                "[\"HKEY_CURRENT_USER\\\\Software\\\\Keys\\\\two\\nlines\\r\\\\\\\"q\\\"]\"]\n"),
            std::string::npos)
      << exported;
  // A bracket in a name needs no quoting: the last one on the line closes it, and the one before
  // belongs to the name.
  EXPECT_NE(exported.find("[HKEY_CURRENT_USER\\Software\\Keys\\plain]]\n"), std::string::npos);
  ASSERT_EQ(RegKey::DeleteTree(RegRoot::CurrentUser, "Software\\Keys"), kSuccess);
  RegFile f;
  std::string error;
  ASSERT_EQ(RegFile::Parse(exported, f, &error), kSuccess) << error;
  ASSERT_EQ(f.Apply(&error), kSuccess) << error;
  EXPECT_EQ(ExportOf("HKEY_CURRENT_USER\\Software\\Keys"), exported);
  ASSERT_EQ(RegKey::Open(RegRoot::CurrentUser, "Software\\Keys\\" + odd + "\\\"q\"]", kKeyRead, k),
            kSuccess);
}

TEST(RegFile, NestingIsCappedOnImportAndExportedWholeAtTheCap) {
  std::string deepest = "HKEY_CURRENT_USER";
  // The root does not count as a level: kMaxKeyDepth names below it are still accepted, and one
  // more is refused.
  for (size_t i = 0; i < kMaxKeyDepth; ++i) deepest += "\\k";
  const std::string header = "Windows Registry Editor Version 5.00\n";
  RegFile f;
  std::string error;
  ASSERT_EQ(RegFile::Parse(header + "[" + deepest + "]\n\"v\"=\"deep\"\n", f, &error), kSuccess)
      << error;
  ASSERT_EQ(f.Apply(&error), kSuccess) << error;
  EXPECT_EQ(RegFile::Parse(header + "[" + deepest + "\\k]\n", f, &error), kInvalidData);
  EXPECT_EQ(error.rfind("line 2: invalid key path", 0), 0u) << error;

  // The export starts at the first k and writes one bracketed line per level, so fewer brackets
  // than the cap would mean that deep keys were left out.
  const std::string exported = ExportOf("HKEY_CURRENT_USER\\k");
  EXPECT_EQ(std::count(exported.begin(), exported.end(), '['), static_cast<long>(kMaxKeyDepth));
  EXPECT_NE(exported.find("[" + deepest + "]\n\"v\"=\"deep\"\n"), std::string::npos);
}

TEST(RegFile, ToolRefusesHostileInputNamingFileAndLine) {
  const std::string dir = nvtest::MakeTempDir("hostile");
  const std::string head = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Hostile]\n";
  ASSERT_EQ(::mkdir((dir + "/folder.reg").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo.reg").c_str(), 0600), 0);
  // 0xC3 opens a two-byte sequence, but 0x28 is a plain bracket and cannot continue it.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/utf8.reg", head + "\"a\"=\"ok\"\n\"b\"=\"\xC3\x28\"\n"));
  // C0 AF spells "/" in two bytes where one, 2F, is enough; UTF-8 forbids such long forms.
  ASSERT_TRUE(nvtest::WriteFile(dir + "/overlong.reg", head + "\"a\"=\"\xC0\xAF\"\n"));
  // FF FE marks little-endian UTF-16. Each ASCII character that follows then gets a zero as its
  // high byte.
  std::string utf16 = "\xFF\xFE";
  for (char c : head + "\"a\"=\"") utf16 += std::string{c, '\0'};
  utf16 += std::string("\x00\xD8", 2);  // a high surrogate with nothing after it
  for (char c : std::string("\"\n")) utf16 += std::string{c, '\0'};
  ASSERT_TRUE(nvtest::WriteFile(dir + "/utf16.reg", utf16));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/type.reg", head + "\n\"a\"=hex(ffffffff):00\n"));
  ASSERT_TRUE(nvtest::WriteFile(dir + "/big.reg", head));
  // Lengthens the file to one byte past the limit without writing the 16 MiB out.
  ASSERT_EQ(::truncate((dir + "/big.reg").c_str(), RegFile::kMaxFileSize + 1), 0);

  struct Case {
    const char* file;
    const char* error;
  } cases[] = {
      {"folder.reg", "is a folder"},
      {"fifo.reg", "is not a regular file"},
      {"utf8.reg", "line 4: invalid UTF-8"},
      {"overlong.reg", "line 3: invalid UTF-8"},
      {"utf16.reg", "line 3: invalid UTF-16"},
      {"type.reg", "line 4: value type 4294967295 is not one the registry holds"},
      {"big.reg", "larger than the 16777216 bytes"},
  };
  const std::string before = ExportOf("HKEY_CURRENT_USER");
  for (const Case& c : cases) {
    const std::string file = dir + "/" + c.file;
    // The shell gets the tool as $0, the input as $1 and this file as $2. Its exec puts the tool
    // in the shell's place, so the exit code is the tool's own.
    const std::string errors = dir + "/errors.txt";
    // The tool's standard error goes to a file; a FIFO without a writer must
    // not keep it waiting.
    int code = nvtest::RunProgram("/bin/sh", {"-c", "exec \"$0\" import \"$1\" 2>\"$2\"",
                                              plattest::PlatRegPath(), file, errors});
    EXPECT_EQ(code, 1) << c.file;
    EXPECT_EQ(nvtest::ReadFile(errors).rfind("plat-reg: " + file + ": " + c.error, 0), 0u)
        << nvtest::ReadFile(errors);
  }
  EXPECT_EQ(ExportOf("HKEY_CURRENT_USER"), before);
}

TEST(RegFile, ExportToAFullDiskFailsAndKeepsTheOldFile) {
  RegKey k;
  ASSERT_EQ(RegKey::Create(RegRoot::CurrentUser, "Software\\Full", kKeyAllAccess, k), kSuccess);
  // 3000 characters cannot fit under the 1024-byte limit set in the child below.
  const std::string big(3000, 'x');
  ASSERT_EQ(k.SetValue("v", kRegSz, big.c_str(), big.size() + 1), kSuccess);
  const std::string dir = nvtest::MakeTempDir("full");
  const std::string out = dir + "/out.reg";
  ASSERT_TRUE(nvtest::WriteFile(out, "old"));
  // A limit on file sizes stands in for a full disk, with SIGXFSZ at its
  // default as a shell leaves it and ignored: either way the export is
  // refused in words before a byte passes the limit, never ended by the signal.
  const std::string errors = nvtest::MakeTempDir("errors") + "/errors.txt";
  for (const nvtest::SizeSignal signal : nvtest::kBothSizeSignals) {
    SCOPED_TRACE(nvtest::Describe(signal));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The descriptor closes on exec, but the copy dup2 makes on standard error does not, so the
      // tool still writes there. The limit is set in the child, which leaves the test process free
      // to write.
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (err < 0 || ::dup2(err, STDERR_FILENO) < 0 || !nvtest::LimitFileSizes(1024, signal)) ::_exit(126);
      const std::string tool = plattest::PlatRegPath();
      ::execl(tool.c_str(), tool.c_str(), "export", "HKEY_CURRENT_USER\\Software\\Full", out.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(nvtest::ReadFile(errors), "plat-reg: " + out + ": cannot write: File too large\n");
    EXPECT_EQ(nvtest::ReadFile(out), "old");
    // The error file lies in a folder of its own, so out.reg is the one regular file expected
    // here.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);  // no half-written file left beside it
  }
}
