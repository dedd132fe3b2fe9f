// A notification or a reply as the client library reads it from the server:
// the notification reader answers with one of its fixed texts, and the member
// and string readers stay inside the text.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "loom/api/JsonText.h"
#include "loom/api/RemoteDataPeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 16) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string reply = loomapi::RemoteDataPeer::OnNotifyMessage(text);
  if (reply.rfind("{\"Return\": ", 0) != 0 || reply.back() != '}') {
    std::fprintf(stderr, "unexpected reply: %s\n", reply.c_str());
    std::abort();
  }
  std::string value;
  if (loomapi::RemoteDataPeer::ExtractJsonMember(text, "value", value) && value.size() > text.size())
    std::abort();
  loomapi::RemoteDataPeer::ExtractStringMember(text, "identifier", value);
  std::string decoded = loomapi::JsonToString(text);
  if (decoded.size() > text.size()) std::abort();
  loomapi::RemoteDataPeer::ExtractReturnValue(text);
  loomapi::RemoteDataPeer::ReadDecimal(text);
  return 0;
}
