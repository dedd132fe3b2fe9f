// The demo's runs on the sample data, as scripts/demo.sh starts them once the
// build is done: their machine folder lies in the temp folder and goes at the
// end with all that the runs put there (the mail agent's stores, the product's
// window and its host, the virtual screen, Qt's runtime folder), unless --keep
// asks to keep it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using nvtest::Entries;

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + " ";
  return text;
}

struct Ran {
  int code = -1;
  std::string out;   // standard output and error
  std::string root;  // the machine folder it named
};

// Runs the sample runs with `temp` as the temp folder, in an environment as a
// shell gives it: no machine folder, no runtime folder, Qt on its usual screen.
Ran RunSamples(const std::string& temp, bool keep) {
  std::vector<std::string> args = {"-u", "PLAT_ROOT", "-u", "XDG_RUNTIME_DIR", "-u", "QT_QPA_PLATFORM",
                                   "TMPDIR=" + temp, "sh", "-c", "exec \"$@\" >&2", "sh",
                                   std::string(NV_SAMPLES_DIR) + "/run-samples.sh", NV_BUILD_DIR};
  if (keep) args.push_back("--keep");
  Ran r;
  r.code = nvtest::RunProgramStderr("/usr/bin/env", args, &r.out);
  const size_t at = r.out.find("PLAT_ROOT=");
  if (at != std::string::npos) r.root = r.out.substr(at + 10, r.out.find('\n', at) - at - 10);
  return r;
}

TEST(DemoFolder, GoesAtTheEndWithAllThatTheRunsPutInTheTempFolder) {
  const std::string temp = nvtest::MakeTempDir("temp");
  const Ran r = RunSamples(temp, false);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.root.rfind(temp + "/norvane-demo-", 0), 0u) << r.root;
  EXPECT_FALSE(fs::exists(r.root)) << r.root;
  EXPECT_EQ(Joined(Entries(temp)), "");
}

TEST(DemoFolder, KeepKeepsItWithTheScreenshotAndNothingElse) {
  const std::string temp = nvtest::MakeTempDir("temp");
  const Ran r = RunSamples(temp, true);
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(r.root.rfind(temp + "/norvane-demo-", 0), 0u) << r.root;
  EXPECT_TRUE(fs::is_regular_file(r.root + "/hoardline-demo/hoardline.png"));
  EXPECT_EQ(Joined(Entries(temp)), fs::path(r.root).filename().string() + " ");
  fs::remove_all(r.root);
}

}  // namespace
