#pragma once
// Binds a delay-loaded foundation library for a product family: the family
// selects the registry key that names the library's location, and calling the
// library's init function through its slot loads it. Every module that
// delay-loads links its own copy: the state below is that module's.
#include <cstdint>
#include <string>

#include "platform/Registry.h"

struct DelayLoadError {
  int32_t kind;
  char dllName[32];
  char procName[1024];
};

// The operating-system calls of the resolver, one instance per module reached
// through DelayLoadOsCalls::Instance(), so that a test can stand in for them.
class DelayLoadOsCalls {
 public:
  virtual ~DelayLoadOsCalls() = default;
  // 0 or a Windows code; *key is then an open key to close.
  virtual int RegOpenKeyExA(plat::RegRoot root, const char* subKey, uint32_t access, void** key);
  // As the Windows call: without data only the size; 234 when size is too small.
  virtual int RegQueryValueExA(void* key, const char* name, uint32_t* type, uint8_t* data,
                               uint32_t* size);
  virtual int RegCloseKey(void* key);
  // The running program's file; its length, 0 on failure.
  virtual uint32_t GetModuleFileNameA(char* buffer, uint32_t size);
  // The loaded library, or null.
  virtual void* LoadLibraryA(const char* path);

  static DelayLoadOsCalls*& Instance();
};

class DelayLoadResolver {
 public:
  using InitFunction = void (*)();

  // Kinds: 0 bound, 1 library not found or not loadable, 2 procedure not found,
  // 3 invalid delay-import descriptor.
  static int Bind(int familyId, InitFunction init, DelayLoadError* error);

  static std::string KeyPath(int familyId);
  static int BindWithKey(plat::RegRoot root, const char* keyPath, InitFunction init,
                         DelayLoadError* error);
  static void* LoadDll(plat::RegRoot root, const char* keyPath, const char* dllName);
  static std::string QueryDllPath(plat::RegRoot root, const char* keyPath, const char* dllName);
};
