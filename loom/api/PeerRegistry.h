#pragma once
// The live client peers of the process, by handle. A handle is a number of
// this table, never an address: a stale or made-up handle finds nothing, and
// its text (process id, ".", 8 upper-case hexadecimal digits) says nothing of
// the process's memory.
#include <shared_mutex>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "loom/api/LoomApi.h"

namespace loomapi {

class RemoteDataPeer;

// The handle text of a peer number in this process.
std::string makePeerHandle(uint32_t number);
// The number of a handle text when it names a peer number of this process; 0 else.
uint32_t parsePeerHandle(std::string_view text);

class PeerRegistry {
 public:
  static PeerRegistry& Instance();

  // A number that no live peer has (never 0).
  uint32_t NewNumber();
  LoomApiHandle Add(const std::shared_ptr<RemoteDataPeer>& peer);
  // The live peer; while the caller holds it the peer stays, even when it is
  // removed meanwhile.
  std::shared_ptr<RemoteDataPeer> Find(LoomApiHandle handle);
  std::shared_ptr<RemoteDataPeer> FindByHandleText(std::string_view text);
  // Takes the peer out of the table, then, with no lock held, stops its pump
  // (which waits for a running callback, unless this is that callback) and lets
  // it go; the last holder frees it. False when it was not registered.
  bool Remove(LoomApiHandle handle);

 private:
  std::shared_mutex mutex_;
  std::map<uint32_t, std::shared_ptr<RemoteDataPeer>> peers_;
  uint32_t next_ = 0;
};

}  // namespace loomapi
