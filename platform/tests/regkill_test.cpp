// An import killed at any point leaves the registry as it was before it, or
// as the whole file says: never a part of the file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Registry.h"
#include "platform/tests/PlatTestUtil.h"

using namespace plat;

namespace {

constexpr int kKeys = 1000;

std::string KeyName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "K%04d", i);
  return name;
}

// Generation g: every key's value and the top key's marker say g.
std::string Generation(int g) {
  std::string text =
      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kill]\n";
  text += "\"gen\"=\"" + std::to_string(g) + "\"\n";
  for (int i = 0; i < kKeys; ++i)
    text += "\n[HKEY_CURRENT_USER\\Software\\Kill\\" + KeyName(i) + "]\n\"v\"=\"gen" +
            std::to_string(g) + "\"\n";
  return text;
}

std::string Text(const RegKey& key, const std::string& name) {
  std::vector<uint8_t> data;
  if (key.QueryValue(name, nullptr, &data) != kSuccess) return "<none>";
  std::string s(data.begin(), data.end());
  return s.substr(0, s.find('\0'));
}

// The generation every key holds, or -1 when the keys disagree.
int StoredGeneration() {
  RegKey top;
  if (RegKey::Open(RegRoot::CurrentUser, "Software\\Kill", kKeyRead, top) != kSuccess) return -1;
  const std::string gen = Text(top, "gen");
  uint32_t subKeys = 0;
  if (top.QueryInfo(&subKeys, nullptr) != kSuccess || subKeys != kKeys) return -1;
  for (int i = 0; i < kKeys; ++i) {
    RegKey k;
    if (RegKey::Open(RegRoot::CurrentUser, "Software\\Kill\\" + KeyName(i), kKeyRead, k) !=
            kSuccess ||
        Text(k, "v") != "gen" + gen)
      return -1;
  }
  return std::stoi(gen);
}

}  // namespace

TEST(RegistryKill, AnImportKilledAnywhereLeavesTheOldOrTheNewContent) {
  const std::string dir = nvtest::MakeTempDir("kill");
  ASSERT_TRUE(nvtest::WriteFile(dir + "/0.reg", Generation(0)));
  ASSERT_EQ(nvtest::RunProgram(plattest::PlatRegPath(), {"import", dir + "/0.reg"}), 0);
  ASSERT_EQ(StoredGeneration(), 0);

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayUs(0, 80000);
  int committed = 0, killedMidway = 0;
  for (int g = 1; g <= 20; ++g) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", generation " + std::to_string(g));
    const std::string file = dir + "/" + std::to_string(g) + ".reg";
    ASSERT_TRUE(nvtest::WriteFile(file, Generation(g)));
    plat::Process importer = nvtest::StartProgram(plattest::PlatRegPath(), {"import", file});
    ASSERT_TRUE(importer.IsValid());
    // Where the kill lands is left to chance; what is checked does not depend on it.
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    importer.Signal(SIGKILL);
    int code = -1;
    ASSERT_EQ(importer.Wait(-1, &code), kSuccess);
    const int stored = StoredGeneration();
    EXPECT_TRUE(stored == committed || stored == g) << "stored " << stored;
    if (code == 0) {
      EXPECT_EQ(stored, g);
    }
    if (stored == g) committed = g;
    killedMidway += code != 0;
  }
  std::printf("seed %u: %d of 20 imports killed before they ended\n", seed, killedMidway);
}
