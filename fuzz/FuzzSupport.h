#pragma once
// Shared helpers of the fuzz entry points. Every entry point runs in a process
// of its own with a fresh PLAT_ROOT (set up by LLVMFuzzerInitialize), so that
// inputs written to files never touch the machine's folders or registry.
#include <cstddef>
#include <cstdint>
#include <string>

class QVariant;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace nvfuzz {

// A folder of the process's own for the files an input is written to.
const std::string& ScratchDir();
// Replaces the file's content with the bytes; false when it cannot be written.
bool WriteBytes(const std::string& path, const uint8_t* data, size_t size);
// Creates the process's Qt application object once (some parsers use Qt's
// event-driven classes); the offscreen platform keeps it headless.
void EnsureQtApp();

// Equal values, where a double that is not a number equals itself: what an
// expression gives twice must compare equal even when it is NaN.
bool SameValue(const QVariant& a, const QVariant& b);

// Ends the process with a message when a property the entry point asserts
// does not hold: the fuzzer keeps the input, and a replay of the corpus fails.
[[noreturn]] void Failed(const char* what, const char* file, int line);

}  // namespace nvfuzz

#define NVFUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::nvfuzz::Failed(#condition, __FILE__, __LINE__))
