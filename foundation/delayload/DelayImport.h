#pragma once
// The delay-import tables of one imported library inside the importing module,
// and the helper that a slot's first call goes through. Each imported function
// has a slot in the module's import address table; while the slot is empty a
// call goes through DelayLoadHelper2, which loads the library (beside the
// program, else from the path the registry names), looks the function up,
// writes the slot and returns the address. Failures are raised as a
// DelayLoadException that DelayLoadResolver::Bind catches.
#include <cstddef>
#include <cstdint>

// The descriptor's attribute bit that marks it as relative-address based; a
// descriptor without it is refused.
inline constexpr uint32_t kDelayAttributesRva = 1;

struct DelayImportDescriptor {
  uint32_t attributes;
  const char* dllName;      // the library's file name ("libKELIPC.so")
  void** moduleHandle;      // the loaded library, null until the first load
  void** importTable;       // one slot per imported function
  const char* const* names; // the imported function's name per slot
  size_t count;
};

// What the helper knew when it failed.
struct DelayLoadInfo {
  uint32_t size;
  const DelayImportDescriptor* descriptor;
  void** slot;
  const char* dllName;
  bool importByName;
  const char* procName;
  void* module;
  void* procAddress;
  uint32_t lastError;
};

// The delay-load failure codes.
inline constexpr uint32_t kDelayLoadModuleNotFound = 0xC06D007Eu;
inline constexpr uint32_t kDelayLoadProcNotFound = 0xC06D007Fu;
inline constexpr uint32_t kDelayLoadInvalidParameter = 0xC06D0057u;

struct DelayLoadException {
  uint32_t code;
  DelayLoadInfo info;
};

// The helper of this module (one copy per module that links the resolver).
void* DelayLoadHelper2(const DelayImportDescriptor* descriptor, void** slot);

// The function of a slot, loading it on its first call.
template <typename Fn>
Fn DelayImportFunction(const DelayImportDescriptor& descriptor, size_t index) {
  void* fn = __atomic_load_n(&descriptor.importTable[index], __ATOMIC_ACQUIRE);
  if (!fn) fn = DelayLoadHelper2(&descriptor, &descriptor.importTable[index]);
  return reinterpret_cast<Fn>(fn);
}

// Defines the importing module's stand-in for one imported function: it calls
// through the function's slot.
#define NV_DELAY_THUNK(descriptor, index, ret, name, params, args) \
  extern "C" ret name params { return DelayImportFunction<ret(*) params>(descriptor, index) args; }
