// Asks a running framework for a dialog from another process, as a client
// program does: LoomApi bound through the program's own resolver, the request
// written to "@Dialogs:create", then the dialog's result read back.
//   loom_remote_dialog WINDOW FORM
// Exit code: the dialog's result (0 to 99); 100 when the library did not
// bind, 101 when no server answered, 102 when the request was refused, 103
// when no result came.
#include <chrono>
#include <string>
#include <thread>

#include "foundation/delayload/DelayLoadResolver.h"
#include "loom/api/LoomApi.h"

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  if (DelayLoadResolver::Bind(100, LoomApi_DelayLoadStubGeneric, nullptr) != 0) return 100;
  LoomApi_Initialize(100);
  if (LoomApi_Availability_IsLoomAvailable(-1, 20000) != 1) return 101;
  LoomApiHandle peer = LoomApi_CreateDataPeer(nullptr, 0, -1);
  if (!peer) return 101;
  const std::string window = argv[1];
  const std::string request = "{\"windowidentifier\": \"" + window +
                              "\", \"windowflags\": 0, \"data\": {\"dialogName\": \"" + argv[2] + "\"}}";
  int code = 102;
  if (LoomApi_SetValueObject(peer, "@Dialogs:create", request.c_str()) == 1) {
    // The result appears once the dialog has ended; the person at the
    // screen may take a while.
    const std::string result = "@Dialogs\\id\\" + window + ":result";
    code = 103;
    for (int i = 0; i < 6000; ++i) {
      const int value = LoomApi_GetValueInt(peer, result.c_str(), -1);
      if (value >= 0) {
        code = value < 100 ? value : 103;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  LoomApi_DeleteDataPeer(peer);
  return code;
}
