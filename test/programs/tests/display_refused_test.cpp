// A window program started on a display that takes the connection and then
// will not have it (it refuses the program, asks for a cookie the user lacks
// or whose file is missing, or closes every connection unanswered as a server
// in its reset does), or on a DISPLAY that names no server or cannot be read,
// says which display and why in one line and ends with 1, before the toolkit
// would abort. A program that draws offscreen is not held up by such a display.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test/support/DisplaySupport.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Ran {
  int code = -1;
  std::string err;
};

// The program on `display`, with the toolkit's platform left to it, the
// cookies read from `authority` and the display check's bound `waitMs`.
Ran RunOn(const std::string& display, const std::string& authority, const std::string& waitMs,
          const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-u",
                                  "QT_QPA_PLATFORM",
                                  "-u",
                                  "WAYLAND_DISPLAY",
                                  "DISPLAY=" + display,
                                  "XAUTHORITY=" + authority,
                                  "PLAT_DISPLAY_WAIT_MS=" + waitMs,
                                  program};
  all.insert(all.end(), args.begin(), args.end());
  Ran r;
  r.code = nvtest::RunProgramStderr("/usr/bin/env", all, &r.err);
  return r;
}

TEST(DisplayRefused, EachWindowProgramSaysWhichDisplayAndWhyAndEndsWithOne) {
  using Way = nvtest::FakeXServer::Way;
  const std::string bin = NV_BIN_DIR;
  const std::string folder = nvtest::MakeTempDir("display");
  const std::string lacks = folder + "/lacks";
  ASSERT_TRUE(nvtest::WriteFile(lacks, nvtest::AuthorityFile({{65535, "", "", "MIT-MAGIC-COOKIE-1",
                                                               nvtest::MakeCookie('w')}})));
  const std::string serverCookies = folder + "/server";
  ASSERT_TRUE(nvtest::WriteFile(serverCookies, nvtest::AuthorityFile({{65535, "", "", "MIT-MAGIC-COOKIE-1",
                                                                       nvtest::MakeCookie('r')}})));
  nvtest::Xvfb guarded(false, serverCookies);
  if (guarded.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  nvtest::FakeXServer resetting(Way::Close);
  nvtest::FakeXServer full(Way::Refuse, "Maximum number of clients reached");
  ASSERT_FALSE(resetting.Display().empty());
  ASSERT_FALSE(full.Display().empty());
  const std::string dead = nvtest::UnusedDisplay();
  const std::string then = "; set DISPLAY to a display that runs, or QT_QPA_PLATFORM=offscreen";
  const std::string cookie = "; set XAUTHORITY to the file with the display's cookie";
  // The check's bound: a real screen is given as long as it takes to answer
  // on a busy machine; the server that closes every connection holds each
  // program for the bound its case sets.
  const std::string screenWait = std::to_string(nvtest::kScreenWaitMs);
  const struct {
    std::string display, why;
    std::string authority;
    std::string waitMs;
  } displays[] = {
      {guarded.Display(),
       "refused this program: no authorization (Invalid MIT-MAGIC-COOKIE-1 key; its cookie "
       "was read from " +
           lacks + ")" + cookie,
       lacks, screenWait},
      {guarded.Display(),
       "refused this program: no authorization (its cookie file " + folder +
           "/missing is missing)" + cookie,
       folder + "/missing", screenWait},
      {resetting.Display(),
       "reset the connection and did not take another within 300 ms (PLAT_DISPLAY_WAIT_MS); start a virtual screen with "
       "-noreset",
       lacks, "300"},
      {full.Display(), "refused this program: Maximum number of clients reached", lacks,
       screenWait},
      {dead,
       "has no X server (nothing takes a connection on its local socket /tmp/.X11-unix/X" +
           dead.substr(1) + " or TCP port " + std::to_string(6000 + std::stoul(dead.substr(1))) +
           " of this machine)" + then,
       lacks, screenWait},
      {"nonsense", "cannot be read (a display is named [host]:number[.screen], such as :0)" + then,
       lacks, screenWait},
  };
  const std::string pictures = folder + "/pictures";
  for (const auto& d : displays) {
    SCOPED_TRACE(d.display);
    for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"nvdiagui", {}}, {"nvdiagui", {"/FAMILYID:300"}}, {"widgets_gallery", {folder + "/gallery"}}}) {
      SCOPED_TRACE(program);
      const Ran r = RunOn(d.display, d.authority, d.waitMs, bin + "/" + program, args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, program + ": display " + d.display + " " + d.why + "\n");
    }
    // The picture program draws offscreen whatever the display.
    const Ran r =
        RunOn(d.display, d.authority, d.waitMs, bin + "/hoardline_sample_pictures", {pictures});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(pictures + "/titlebar-close.png"));
    fs::remove_all(pictures);
  }
  EXPECT_FALSE(fs::exists(folder + "/gallery"));
}

// A bound for the display check that no display could meet in time (less
// than 100 ms), that would hold the program for longer than minutes (more than
// 600000 ms), or that is no plain number is refused in one line naming the
// variable and the bound taken instead; the display's own line follows.
TEST(DisplayRefused, ABoundOutsideItsRangeIsRefusedNamingTheVariable) {
  const std::string dead = nvtest::UnusedDisplay();
  const std::string noServer =
      "nvdiagui: display " + dead +
      " has no X server (nothing takes a connection on its local socket /tmp/.X11-unix/X" + dead.substr(1) +
      " or TCP port " + std::to_string(6000 + std::stoul(dead.substr(1))) +
      " of this machine); set DISPLAY to a display that runs, or QT_QPA_PLATFORM=offscreen\n";
  for (const std::string value : {"0", "1", "99", "-5", "+500", " 500", "abc", "5000ms", "600001", "999999999",
                                  "2147483648", "99999999999999999999"}) {
    SCOPED_TRACE(value);
    const Ran r = RunOn(dead, "/nonexistent", value, std::string(NV_BIN_DIR) + "/nvdiagui", {});
    EXPECT_EQ(r.code, 1);
    // The value quoted: " 500" reads as the value it is.
    EXPECT_EQ(r.err, "nvdiagui: PLAT_DISPLAY_WAIT_MS=\"" + value +
                         "\" is refused: it takes a number of milliseconds from 100 to 600000; the display "
                         "check waits 3000 ms\n" +
                         noServer);
  }
  for (const std::string value : {"100", "600000"}) {
    SCOPED_TRACE(value);
    const Ran r = RunOn(dead, "/nonexistent", value, std::string(NV_BIN_DIR) + "/nvdiagui", {});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, noServer);
  }
}

}  // namespace
