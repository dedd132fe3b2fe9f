// The gate URL table and the connection-type side of the connection state.
#include "agent/protocol/GateUrlTable.h"

#include <gtest/gtest.h>

#include <QString>

#include "agent/protocol/ConnectionState.h"
#include "agent/protocol/CurlGlobal.h"

TEST(GateUrlTable, EntriesFromTheBaseUrl) {
  const char* paths[8] = {"gate/bastiongate.php", "gate/debug.php",      "gate/current.php",
                          "gate/ping.php",        "gate/checkme.php",    "gate/download.php",
                          "gate/bastiongate.php", "gate/bastiongate.php"};
  for (const char* base : {"https://svc.example/api", "https://svc.example/api/"}) {
    GateUrlTable t(base);
    EXPECT_EQ(t.GetBaseUrl(), "https://svc.example/api/");
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(t.GetUrl(i), "https://svc.example/api/" + QString(paths[i]));
  }
  GateUrlTable t("http://h");
  EXPECT_EQ(t.GetUrl(8), QString());
  EXPECT_EQ(t.GetUrl(-1), QString());
  t.SetUrl(7, "https://login.example/x");
  t.SetUrlPath(1, "other.php");
  GateUrlTable copy(t);
  EXPECT_EQ(copy.GetUrl(7), "https://login.example/x");
  EXPECT_EQ(copy.GetUrl(1), "http://h/other.php");
}

namespace {
class FixedDetector : public I_KWConnectionTypeDetector {
 public:
  explicit FixedDetector(int type) : m_type(type) {}
  int DetectConnectionType() override { return m_type; }

 private:
  int m_type;
};
}  // namespace

TEST(ConnectionState, TypeFromTheDetectorAndPollingThread) {
  ConnectionState::SetTypePollPeriod(100);
  {
    ConnectionState state;
    EXPECT_EQ(state.GetOnlineState(), 1);
    EXPECT_EQ(state.DetectConnectionType(), 0);  // no detector: type 0
    state.SetTypeDetector(new FixedDetector(3));
    EXPECT_EQ(state.DetectConnectionType(), 3);
    EXPECT_EQ(state.GetConnectionName(), QString());
    state.GetConnectionType();  // starts the polling thread; the destructor stops it
  }
  EXPECT_TRUE(CurlGlobalInit());
  CurlGlobalCleanup();
}
