/*
 * Turns errno values into the platform layer's result codes, and result codes into short phrases
 * for messages. Both are stateless switches with a fallback, so an unlisted input still gets an
 * answer.
 */
#include "platform/Result.h"

#include <cerrno>
#include <cstring>

namespace plat {

// Takes the errno value itself, so callers must save it before another call changes it. The
// mapping loses detail: EACCES, EPERM and EROFS all become kAccessDenied, and EIO, which has no
// case, becomes 31.
Result ResultFromErrno(int err) {
  switch (err) {
    case 0:
      return kSuccess;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kAccessDenied;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kNotEnoughMemory;
    case EEXIST:
      return kFileExists;
    case EINVAL:
      return kInvalidParameter;
    case ENAMETOOLONG:
      return kInvalidName;
    case ESRCH:
      return kInvalidHandle;
    case ETIMEDOUT:
      return kWaitTimeout;
    default:
      return 31;  // a device or system failure without a closer Windows code
  }
}

std::string ResultText(Result result) {
  switch (result) {
    case kSuccess:
      return "success";
    case kFileNotFound:
      return "not found";
    case kPathNotFound:
      return "a folder on the path is missing";
    case kAccessDenied:
      return "permission denied";
    case kInvalidHandle:
      return "not open";
    case kNotEnoughMemory:
      return "not enough memory";
    case kInvalidData:
      return "invalid data";
    case kFileExists:
    case kAlreadyExists:
      return "already exists";
    case kInvalidParameter:
      return "invalid parameter";
    case kInvalidName:
      return "invalid name";
    case kWaitTimeout:
      return "timed out";
    case kDiskFull:
      // strerror may reuse its buffer on a later call; returning std::string copies the words at
      // once.
      return std::strerror(ENOSPC);  // the system's own words, as its other writers say it
    case kFileTooLarge:
      return std::strerror(EFBIG);
    case kRegistryIoFailed:
      return "the registry file could not be read or written";
    case kKeyDeleted:
      return "the key was deleted meanwhile";
    default:
      // Keeps the number, so that a code without its own phrase can still be told apart in a
      // message.
      return "system failure (code " + std::to_string(result) + ")";
  }
}

}  // namespace plat
