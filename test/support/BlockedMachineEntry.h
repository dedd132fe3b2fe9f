#pragma once
// Inside a PrivateMachine: the machine runtime folder as an older installation
// left it, open to all, where another user has made `entry` and moved into it a
// folder of root's holding one of root's only. Root may not clear that entry,
// so every "Global\" object of that kind is blocked while the object lives.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "test/support/PlainUser.h"
#include "test/support/ProcessSupport.h"
#include "test/support/TestSupport.h"

namespace nvtest {

class BlockedMachineEntry {
 public:
  explicit BlockedMachineEntry(const std::string& entry) {
    for (const auto& [folder, mode] : std::vector<std::pair<std::string, mode_t>>{
             {"/run/norvane", 01777},
             {"/run/shared", 0777},
             {"/run/shared/moved", 0777},
             {"/run/shared/moved/rootonly", 0755}})
      if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), mode) != 0) return;
    if (!WriteFile("/run/shared/moved/rootonly/file", "root's")) return;
    const std::string path = "/run/norvane/" + entry;
    other_ = std::make_unique<OtherUserProcess>([path] {
      return DropCapabilities() && ::mkdir(path.c_str(), 0700) == 0 &&
             ::rename("/run/shared/moved", (path + "/moved").c_str()) == 0;
    });
  }
  // Whether the entry stands as described.
  bool Ok() const { return other_ && other_->Ok(); }

 private:
  std::unique_ptr<OtherUserProcess> other_;
};

}  // namespace nvtest
