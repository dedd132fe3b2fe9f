// The vault's writers of kept files on a full disk and under a limit on file
// sizes: the call fails with the system's reason, the files there stay byte
// for byte as they were, and nothing new is left.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "agent/centre/tests/GatewayAgentTest.h"
#include "agent/foundation/tests/FullDiskRows.h"
#include "agent/vaults/C_KWVaultFile.h"

namespace {

// A listing of `lines` items as the service sends it: a 4-byte tag, then one line per item.
std::string Listing(int lines) {
  std::string text("KW\x05\x03", 4);
  for (int i = 0; i < lines; ++i) text += "F|item" + std::to_string(i) + "|1|RW|d|t|6\n";
  return text;
}

TEST(VaultWritersFullDisk, EachWriterFailsWithItsReasonAndKeepsWhatWasThere) {
  kwtest::RunWriterRows({
      {.name = "the index of a listing built anew",
       .before = {{"ListVault", Listing(2000)}, {"ListVault.idx", std::string(46, 'o')}},
       .call = [](const std::string& folder) {
         nvtest::LogCapture log;
         C_KWVaultFile listing(QString::fromStdString(folder + "/ListVault"), false);
         const QString all = log.All();
         return all.contains("cannot be written") ? all.toStdString() : std::string();
       }},
  });
}

}  // namespace
