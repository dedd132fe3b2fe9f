// A REGEDIT file applied to the registry (under the process's own PLAT_ROOT),
// every key it touched exported and the export read back: what the program
// writes must read again. The keys are removed afterwards.
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/FuzzSupport.h"
#include "platform/RegFile.h"

namespace {
const char* RootName(plat::RegRoot root) {
  switch (root) {
    case plat::RegRoot::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case plat::RegRoot::CurrentUser: return "HKEY_CURRENT_USER";
    case plat::RegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case plat::RegRoot::Users: return "HKEY_USERS";
    default: return nullptr;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 16) return 0;
  plat::RegFile file;
  std::string error;
  if (plat::RegFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size), file, &error) !=
      plat::kSuccess)
    return 0;
  const bool applied = file.Apply(&error) == plat::kSuccess;
  std::set<std::pair<const char*, std::string>> tops;
  for (const plat::RegFile::Change& c : file.Changes()) {
    const char* root = RootName(c.root);
    if (!root || c.subKey.empty()) continue;
    tops.emplace(root, c.subKey.substr(0, c.subKey.find('\\')));
  }
  std::string removal = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (const auto& [root, top] : tops) {
    const std::string path = std::string(root) + "\\" + top;
    std::string text;
    if (applied && plat::RegFile::Export(path, text, &error) == plat::kSuccess) {
      plat::RegFile back;
      std::string backError;
      // An export that does not read back is a fault of the writer.
      if (plat::RegFile::Parse(text, back, &backError) != plat::kSuccess) std::abort();
    }
    removal += "[-" + path + "]\r\n";
  }
  plat::RegFile cleanup;
  if (!tops.empty() && plat::RegFile::Parse(removal, cleanup, &error) == plat::kSuccess)
    (void)cleanup.Apply(&error);
  return 0;
}
