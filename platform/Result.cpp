#include "platform/Result.h"

#include <cerrno>

namespace plat {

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

}  // namespace plat
