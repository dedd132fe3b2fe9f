/*
 * Runs a family's init function while that family's registry key is on record, so that the first
 * call through an empty import slot can find its library. BindWithKey stores root and key path in
 * the module's one state object and calls init; the thunk behind init enters DelayLoadHelper2,
 * which reads that state, has LoadDll try the program's folder and then the registry value, and
 * fills the slot. A failure travels back as a thrown DelayLoadException, which BindWithKey turns
 * into a kind number. Registry access, program path and library loading go through a replaceable
 * object, while dlsym and dlclose are called directly.
 */
#include "foundation/delayload/DelayLoadResolver.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/delayload/DelayImport.h"

namespace {

constexpr size_t kKeyPathSize = 1024;
constexpr size_t kMaxPath = 260;
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;

// The resolver state of this module.
struct ResolverState {
  // Recursive because BindWithKey holds it while init runs, and the helper that init reaches locks
  // it again on the same thread; a plain mutex would deadlock there.
  std::recursive_mutex lock;
  plat::RegRoot root = plat::RegRoot::LocalMachine;
  // Used by a load that happens before any Bind; later loads use the key of the last Bind, which
  // stays here after that Bind returns.
  char keyPath[kKeyPathSize] = "Software\\Norvane\\KEL\\Delay Loading\\100";
  DelayLoadResolver::InitFunction inProgress = nullptr;
  // Scratch space of QueryDllPath, which takes no lock itself: whoever calls it or LoadDll
  // directly has to keep other loads out.
  std::vector<char> valueBuffer;

  // An exit waits for a Bind in progress.
  ~ResolverState() { std::lock_guard<std::recursive_mutex> wait(lock); }
};

ResolverState& State() {
  static ResolverState state;
  return state;
}

// Keeps at most size - 1 characters and always terminates, so a 40-character name in a 32-byte
// field becomes its first 31. The size must be at least 1, since size - 1 would wrap at 0.
void CopyCut(char* to, size_t size, const char* from) {
  size_t n = std::min(std::strlen(from), size - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// The info is copied into the exception but its pointers are not followed: the descriptor and its
// strings must outlive the catch.
[[noreturn]] void Raise(uint32_t code, const DelayLoadInfo& info) {
  throw DelayLoadException{code, info};
}

class PlatformCalls : public DelayLoadOsCalls {};

}  // namespace

// ---- operating-system calls ------------------------------------------------

int DelayLoadOsCalls::RegOpenKeyExA(plat::RegRoot root, const char* subKey, uint32_t access,
                                    void** key) {
  // On the heap so that it can travel as an opaque pointer; the caller owns it until RegCloseKey
  // deletes it. On failure *key stays untouched.
  auto* opened = new plat::RegKey;
  int r = plat::RegKey::Open(root, subKey, access, *opened);
  if (r != plat::kSuccess) {
    delete opened;
    return r;
  }
  *key = opened;
  return 0;
}

int DelayLoadOsCalls::RegQueryValueExA(void* key, const char* name, uint32_t* type, uint8_t* data,
                                       uint32_t* size) {
  std::vector<uint8_t> bytes;
  int r = static_cast<plat::RegKey*>(key)->QueryValue(name, type, &bytes);
  if (r != plat::kSuccess) return r;
  // The caller's capacity has to be read before *size is overwritten with the needed size. A
  // 30-byte value and a 10-byte buffer give kMoreData with *size 30 and no data copied.
  uint32_t have = size ? *size : 0;
  if (size) *size = static_cast<uint32_t>(bytes.size());
  if (!data) return 0;
  if (have < bytes.size()) return plat::kMoreData;
  std::memcpy(data, bytes.data(), bytes.size());
  return 0;
}

int DelayLoadOsCalls::RegCloseKey(void* key) {
  delete static_cast<plat::RegKey*>(key);
  return 0;
}

uint32_t DelayLoadOsCalls::GetModuleFileNameA(char* buffer, uint32_t size) {
  if (size == 0) return 0;
  // readlink writes no terminating zero, so one byte is held back for it; a longer path is cut to
  // size - 1 characters.
  ssize_t n = ::readlink("/proc/self/exe", buffer, size - 1);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

void* DelayLoadOsCalls::LoadLibraryA(const char* path) {
  // RTLD_NOW makes a library with unresolved functions fail here, where the caller can still fall
  // back, and RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded later.
  return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// Hands out the pointer by reference, so assigning to the result replaces the calls for the whole
// module. Nothing guards the pointer: swap it only while no load is running.
DelayLoadOsCalls*& DelayLoadOsCalls::Instance() {
  static PlatformCalls calls;
  static DelayLoadOsCalls* current = &calls;
  return current;
}

// ---- resolver ---------------------------------------------------------------

std::string DelayLoadResolver::KeyPath(int familyId) {
  if (familyId == 0) return "Software\\Veldmark Group\\Norvane\\Delay Loading";
  return "Software\\Norvane\\KEL\\Delay Loading\\" + std::to_string(familyId);
}

int DelayLoadResolver::Bind(int familyId, InitFunction init, DelayLoadError* error) {
  return BindWithKey(plat::RegRoot::LocalMachine, KeyPath(familyId).c_str(), init, error);
}

int DelayLoadResolver::BindWithKey(plat::RegRoot root, const char* keyPath, InitFunction init,
                                   DelayLoadError* error) {
  ResolverState& s = State();
  // Held until init returns, so a load on another thread can neither see a half-written key path
  // nor use the key of a different family midway.
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.root = root;
  CopyCut(s.keyPath, sizeof(s.keyPath), keyPath);
  s.inProgress = init;
  // Whatever leaves the init function, the one in progress is cleared.
  struct Clear {
    ResolverState& s;
    ~Clear() { s.inProgress = nullptr; }
  } clear{s};
  // Only the names are cleared up front. The kind field is written on failure alone, so the return
  // value is what tells success.
  if (error) {
    error->dllName[0] = '\0';
    error->procName[0] = '\0';
  }
  int kind = 0;
  try {
    init();
  } catch (const DelayLoadException& e) {
    // A code outside these three goes on to the caller, as does any exception of another type; the
    // guard and Clear still unwind.
    switch (e.code) {
      case kDelayLoadModuleNotFound: kind = 1; break;
      case kDelayLoadProcNotFound: kind = 2; break;
      case kDelayLoadInvalidParameter: kind = 3; break;
      default: throw;
    }
    if (error) {
      error->kind = kind;
      if (e.info.dllName) CopyCut(error->dllName, sizeof(error->dllName), e.info.dllName);
      // The helper fills in procName before it loads the library, so a missing library carries one
      // too; it is reported for kind 2 alone.
      if (kind == 2 && e.info.importByName && e.info.procName)
        CopyCut(error->procName, sizeof(error->procName), e.info.procName);
    }
  }
  return kind;
}

void* DelayLoadResolver::LoadDll(plat::RegRoot root, const char* keyPath, const char* dllName) {
  DelayLoadOsCalls* os = DelayLoadOsCalls::Instance();
  char program[kMaxPath + 1];
  if (os->GetModuleFileNameA(program, sizeof(program)) > 0) {
    if (char* slash = std::strrchr(program, '/')) {
      // The + 1 keeps the slash: "/opt/app/program" gives "/opt/app/", to which the library name
      // is added. A copy that is absent or fails to load falls through to the registry.
      std::string beside(program, static_cast<size_t>(slash - program) + 1);
      beside += std::string(dllName).substr(0, kMaxPath);
      if (void* module = os->LoadLibraryA(beside.c_str())) return module;
    }
  }
  std::string path = QueryDllPath(root, keyPath, dllName);
  if (path.size() > 519) path.resize(519);
  // Only a full path: a bare or relative name would be searched for by the
  // loader in places nobody vetted.
  if (path.empty() || path[0] != '/') return nullptr;
  return os->LoadLibraryA(path.c_str());
}

std::string DelayLoadResolver::QueryDllPath(plat::RegRoot root, const char* keyPath,
                                            const char* dllName) {
  ResolverState& s = State();
  DelayLoadOsCalls* os = DelayLoadOsCalls::Instance();
  if (s.valueBuffer.size() < kMaxPath) s.valueBuffer.assign(kMaxPath, '\0');
  s.valueBuffer[0] = '\0';
  void* key = nullptr;
  if (os->RegOpenKeyExA(root, keyPath, plat::kKeyRead, &key) != 0) return std::string();
  std::string name = std::string(dllName).substr(0, kMaxPath);
  uint32_t type = 0, size = 0;
  std::string result;
  // The first query asks for the size alone. Should the value outgrow the buffer before the second
  // one, that query fails and the result stays empty, which LoadDll treats as not found.
  if (os->RegQueryValueExA(key, name.c_str(), &type, nullptr, &size) == 0) {
    // Five spare zero bytes: a value stored without its terminating zero still
    // reads as a terminated text.
    if (size + 5 > s.valueBuffer.size()) s.valueBuffer.assign(size + 5, '\0');
    uint32_t capacity = static_cast<uint32_t>(s.valueBuffer.size());
    if (os->RegQueryValueExA(key, name.c_str(), &type,
                             reinterpret_cast<uint8_t*>(s.valueBuffer.data()), &capacity) == 0)
      result = s.valueBuffer.data();
  }
  os->RegCloseKey(key);
  return result;
}

// ---- the helper --------------------------------------------------------------

void* DelayLoadHelper2(const DelayImportDescriptor* descriptor, void** slot) {
  DelayLoadInfo info{};
  info.size = sizeof(DelayLoadInfo);
  info.descriptor = descriptor;
  info.slot = slot;
  info.dllName = descriptor ? descriptor->dllName : nullptr;
  // The slot must lie inside the table, because its position becomes the index into names below.
  // The library name is already in the info here, the function name is not.
  if (!descriptor || !(descriptor->attributes & kDelayAttributesRva) || !descriptor->importTable ||
      slot < descriptor->importTable || slot >= descriptor->importTable + descriptor->count) {
    Raise(kDelayLoadInvalidParameter, info);
  }
  // The slot's distance from the table start, in slots: &importTable[2] gives 2 and so names[2].
  // Names and slots must therefore keep the same order.
  size_t index = static_cast<size_t>(slot - descriptor->importTable);
  info.importByName = true;
  info.procName = descriptor->names[index];

  void* module = __atomic_load_n(descriptor->moduleHandle, __ATOMIC_ACQUIRE);
  if (!module) {
    // The key of the last Bind and the registry value buffer are this module's
    // shared state: loads take the resolver's lock (a Bind's own loads run on
    // its thread, which holds it already).
    ResolverState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    module = DelayLoadResolver::LoadDll(s.root, s.keyPath, descriptor->dllName);
    if (!module) {
      info.lastError = kErrorModNotFound;
      Raise(kDelayLoadModuleNotFound, info);
    }
    // Two threads can both find the handle null; the second then loads again after waiting for the
    // lock. dlopen returns the same handle with its count raised, and the dlclose takes that extra
    // count back.
    void* old = __atomic_exchange_n(descriptor->moduleHandle, module, __ATOMIC_ACQ_REL);
    if (old == module) ::dlclose(module);  // loaded meanwhile: drop the extra reference
  }
  info.module = module;
  // Runs without the lock. On failure the slot stays empty and the module handle is kept, so the
  // next call through the slot only repeats this lookup.
  void* address = ::dlsym(module, info.procName);
  if (!address) {
    info.lastError = kErrorProcNotFound;
    Raise(kDelayLoadProcNotFound, info);
  }
  // The release store pairs with the acquire load in DelayImportFunction, and later calls skip the
  // helper. Racing threads write the same address.
  __atomic_store_n(slot, address, __ATOMIC_RELEASE);
  return address;
}
