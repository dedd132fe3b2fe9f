// Linked into every test program of the centre: each case starts without a
// centre and without the files an earlier case's centre left in its data
// folder (the special folders are worked out once per process, so every
// centre of a process shares one), so that a program run by itself gives each
// case the state it would have under CTest.
#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include "agent/centre/C_KWAppCenter.h"

namespace {

class CentrePerCase : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    C_KWAppCenter* centre = TheAppCenter();
    const QString dataDir = centre ? centre->GetDataDir() : QString();
    ShutdownAppCenter();
    // Only a folder inside the run's own folder (see the test main) is ever removed.
    const QString run = qEnvironmentVariable("NVTEST_RUN_FOLDER");
    if (!run.isEmpty() && dataDir.startsWith(run + "/")) QDir(dataDir).removeRecursively();
  }
};

const bool g_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CentrePerCase);
  return true;
}();

}  // namespace
