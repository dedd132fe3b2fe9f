// Sets one shared variable of a running framework from another process, as a
// client program does: LoomApi bound through the program's own resolver.
//   loom_set_value @PACKAGE:NAME TEXT
// Exit code 0 when the server took the value; 2 when the library did not
// bind, 3 when no server answered, 4 when the write was refused.
#include "foundation/delayload/DelayLoadResolver.h"
#include "loom/api/LoomApi.h"

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  if (DelayLoadResolver::Bind(100, LoomApi_DelayLoadStubGeneric, nullptr) != 0) return 2;
  LoomApi_Initialize(100);
  // The framework may still be starting its server.
  if (LoomApi_Availability_IsLoomAvailable(-1, 20000) != 1) return 3;
  LoomApiHandle peer = LoomApi_CreateDataPeer(nullptr, 0, -1);
  if (!peer) return 3;
  int written = LoomApi_SetValueString(peer, argv[1], argv[2]);
  LoomApi_DeleteDataPeer(peer);
  return written == 1 ? 0 : 4;
}
