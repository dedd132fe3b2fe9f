// Sets one shared variable of a running framework to a JSON value from another
// process, as a client program does; the demo hands the sample backup points
// to the product's window with it.
//   loom_set_object FAMILY @PACKAGE:NAME JSON
// Exit code 0 when the server took the value; 1 with its usage for arguments it
// cannot use, or when its help could not be written (said, with why); 2 when
// the library did not bind, 3 when no server answered, 4 when the write was
// refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/delayload/DelayLoadResolver.h"
#include "loom/api/LoomApi.h"
#include "platform/StandardOutput.h"

namespace {

constexpr char kUsage[] = "usage: loom_set_object FAMILY @PACKAGE:NAME JSON\n";

// A family is a number.
bool IsNumber(const char* text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

int Run(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    plat::output::Write(kUsage);
    return 0;
  }
  // A person trying it by hand reads what it takes; the code stays 1.
  if (argc != 4 || !IsNumber(argv[1])) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const int family = std::atoi(argv[1]);
  if (DelayLoadResolver::Bind(family, LoomApi_DelayLoadStubGeneric, nullptr) != 0) return 2;
  LoomApi_Initialize(family);
  LoomApi_SetIpcChannelId(family);
  if (LoomApi_Availability_IsLoomAvailable(-1, 20000) != 1) return 3;
  LoomApiHandle peer = LoomApi_CreateDataPeer(nullptr, 0, -1);
  if (!peer) return 3;
  const int written = LoomApi_SetValueObject(peer, argv[2], argv[3]);
  LoomApi_DeleteDataPeer(peer);
  return written == 1 ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) { return plat::output::Finish("loom_set_object", Run(argc, argv), 1); }
