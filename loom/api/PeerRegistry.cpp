/*
 * Keeps the table that turns opaque handles into live peers, and converts peer numbers to and from
 * their text form. A peer gets its number from NewNumber, is then entered by Add, and is found by
 * handle or by handle text until Remove. Lookups share the lock, changes take it alone.
 */
#include "loom/api/PeerRegistry.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "loom/api/RemoteDataPeer.h"

namespace loomapi {
namespace {

// A handle wider than 32 bits becomes 0, which no peer has, instead of being cut down to a live
// number: 0x100000001 gives 0, not 1.
uint32_t NumberOf(LoomApiHandle handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

std::string makePeerHandle(uint32_t number) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d.%08X", static_cast<int>(::getpid()), number);
  return text;
}

uint32_t parsePeerHandle(std::string_view text) {
  size_t dot = text.find('.');
  if (dot == std::string_view::npos || dot == 0 || text.size() - dot - 1 != 8) return 0;
  long long pid = 0;
  for (size_t i = 0; i < dot; ++i) {
    // Bounding pid before the multiplication keeps it from overflowing, however many digits come.
    if (text[i] < '0' || text[i] > '9' || pid > 0x7FFFFFFF) return 0;
    pid = pid * 10 + (text[i] - '0');
  }
  if (pid != ::getpid()) return 0;
  uint32_t number = 0;
  for (char c : text.substr(dot + 1)) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return 0;
    number = number * 16 + static_cast<uint32_t>(d);
  }
  return number;
}

PeerRegistry& PeerRegistry::Instance() {
  // Never destroyed: a pump thread may still look a peer up while the process ends.
  static PeerRegistry* registry = new PeerRegistry;
  return *registry;
}

uint32_t PeerRegistry::NewNumber() {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // Skips 0 when the counter wraps, and numbers still in use.
  do {
    ++next_;
  } while (next_ == 0 || peers_.count(next_));
  return next_;
}

LoomApiHandle PeerRegistry::Add(const std::shared_ptr<RemoteDataPeer>& peer) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  peers_[peer->Number()] = peer;
  return reinterpret_cast<LoomApiHandle>(static_cast<uintptr_t>(peer->Number()));
}

std::shared_ptr<RemoteDataPeer> PeerRegistry::Find(LoomApiHandle handle) {
  uint32_t number = NumberOf(handle);
  if (number == 0) return nullptr;
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto it = peers_.find(number);
  return it == peers_.end() ? nullptr : it->second;
}

std::shared_ptr<RemoteDataPeer> PeerRegistry::FindByHandleText(std::string_view text) {
  uint32_t number = parsePeerHandle(text);
  return number ? Find(reinterpret_cast<LoomApiHandle>(static_cast<uintptr_t>(number))) : nullptr;
}

bool PeerRegistry::Remove(LoomApiHandle handle) {
  std::shared_ptr<RemoteDataPeer> peer;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto it = peers_.find(NumberOf(handle));
    if (it == peers_.end()) return false;
    // Moved out so that the peer outlives the lock. A notification looks its peer up under this
    // mutex, so waiting for the pump while holding it could deadlock.
    peer = std::move(it->second);
    peers_.erase(it);
  }
  peer->StopPump();
  return true;
}

}  // namespace loomapi
