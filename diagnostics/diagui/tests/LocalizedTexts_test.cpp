// The support tool's texts read from a running framework: a second process
// serves the shared variables, and the tool binds the client library through
// its resolver as the program does.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "ProcessSupport.h"
#include "TestSupport.h"
#include "diagnostics/diagui/DiagnosticsTexts.h"
#include "foundation/delayload/DelayLoadResolver.h"
#include "loom/api/LoomApi.h"
#include "platform/Registry.h"

namespace {

const std::string kTests = std::string(NV_BIN_DIR) + "/../tests";

void SeedDelayLoadPaths() {
  plat::RegKey key;
  ASSERT_EQ(plat::RegKey::Create(plat::RegRoot::LocalMachine, DelayLoadResolver::KeyPath(100),
                                 plat::kKeyAllAccess, key),
            plat::kSuccess);
  for (std::string lib : {"libLoomApi.so", "libKELIPC.so"}) {
    std::string path = std::string(NV_BIN_DIR) + "/" + lib;
    key.SetValue(lib, plat::kRegSz, path.c_str(), path.size() + 1);
  }
}

TEST(LocalizedTexts, ComeFromTheFrameworkElseTheirEnglishFallbacks) {
  SeedDelayLoadPaths();
  const std::string ready = nvtest::MakeTempDir("server") + "/ready";
  plat::Process server = nvtest::StartProgram(
      kTests + "/loom_server_peer",
      {ready, "@Localization\\Diagnostics:title=Tukity\xc3\xb6kalu",
       "@Localization\\Diagnostics:description_1=Ensimm\xc3\xa4inen osa.",
       "@Localization\\Diagnostics:close="});
  ASSERT_TRUE(nvtest::WaitForFile(ready));

  diagui::DiagnosticsTexts texts;
  ASSERT_TRUE(texts.bind(100));
  EXPECT_EQ(texts.text("title"), QString::fromUtf8("Tukity\xc3\xb6kalu"));
  EXPECT_TRUE(texts.introduction().startsWith(QString::fromUtf8("Ensimm\xc3\xa4inen osa.\n\nThe information")));
  // An empty text and a variable the framework does not know give the fallback.
  EXPECT_EQ(texts.text("close"), QStringLiteral("&Close"));
  EXPECT_EQ(texts.text("cancel"), QStringLiteral("&Cancel"));

  LoomApiHandle h = LoomApi_CreateDataPeer(nullptr, 0, -1);
  EXPECT_EQ(LoomApi_IncreaseValue(h, "@Test:quit"), 1);
  LoomApi_DeleteDataPeer(h);
  int code = -1;
  EXPECT_EQ(server.Wait(20000, &code), plat::kSuccess);
  EXPECT_EQ(code, 0);
}

}  // namespace
