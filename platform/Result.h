#pragma once
// Result codes of the platform layer. Callers were written against Windows and
// branch on its numbers, so the layer answers with those numbers.
#include <cstdint>
#include <string>

namespace plat {

using Result = int32_t;

inline constexpr Result kSuccess = 0;
inline constexpr Result kFileNotFound = 2;
inline constexpr Result kPathNotFound = 3;
inline constexpr Result kAccessDenied = 5;
inline constexpr Result kInvalidHandle = 6;
inline constexpr Result kNotEnoughMemory = 8;
inline constexpr Result kInvalidData = 13;
inline constexpr Result kFileExists = 80;
inline constexpr Result kInvalidParameter = 87;
inline constexpr Result kPipeBusy = 231;
inline constexpr Result kMoreData = 234;
inline constexpr Result kWaitTimeout = 258;
inline constexpr Result kNoMoreItems = 259;
inline constexpr Result kDiskFull = 112;
inline constexpr Result kInvalidName = 123;
inline constexpr Result kFileTooLarge = 223;
inline constexpr Result kAlreadyExists = 183;
inline constexpr Result kRegistryIoFailed = 1016;
inline constexpr Result kKeyDeleted = 1018;
inline constexpr Result kChildMustBeVolatile = 1021;
inline constexpr Result kServiceAlreadyRunning = 1056;
inline constexpr Result kServiceDoesNotExist = 1060;
inline constexpr Result kServiceNotActive = 1062;
inline constexpr Result kInvalidWindowHandle = 1400;

// Maps an errno value to the nearest Windows code.
Result ResultFromErrno(int err);

// A result in words for a person ("permission denied"), never a bare number
// where words are known.
std::string ResultText(Result result);

}  // namespace plat
