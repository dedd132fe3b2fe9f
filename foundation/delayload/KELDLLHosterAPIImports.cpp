// The delay imports of the host control library, linked into each module that delay-loads it.
#include <iterator>

#include "foundation/delayload/DelayImport.h"
#include "foundation/hosterapi/KELDLLHosterAPI.h"

namespace {

// A name's position is the index that its thunk below passes: 2 looks up KELHosterIsRunning.
// Insert or reorder in both places together.
const char* const kNames[] = {
    "KELHosterStartPlugin",      "KELHosterStopAndUnloadPlugin", "KELHosterIsRunning",
    "KELHosterStopForkedHoster", "KELHosterDelayLoadStub",
};
// Static storage starts out null, which is what sends each slot's first call to the helper.
void* g_slots[std::size(kNames)];
void* g_module;
const DelayImportDescriptor kHosterApi{kDelayAttributesRva, "libKELDLLHosterAPI.so", &g_module,
                                       g_slots, kNames, std::size(kNames)};

}  // namespace

// The address found is cast to this signature unchecked, so it must match the library's own.
NV_DELAY_THUNK(kHosterApi, 0, int, KELHosterStartPlugin, (int a, int b, const char* c), (a, b, c))
NV_DELAY_THUNK(kHosterApi, 1, int, KELHosterStopAndUnloadPlugin, (int a, int b, const char* c), (a, b, c))
NV_DELAY_THUNK(kHosterApi, 2, int, KELHosterIsRunning, (int a, int b, int c), (a, b, c))
NV_DELAY_THUNK(kHosterApi, 3, int, KELHosterStopForkedHoster, (int a, int b, const char* c), (a, b, c))
NV_DELAY_THUNK(kHosterApi, 4, void, KELHosterDelayLoadStub, (void), ())
