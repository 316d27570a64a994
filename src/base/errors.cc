/*
 * Translates between error numbers, their fixed texts and the host's errno values.
 * ErrorFromErrno() turns an errno value into a number, and BasicError turns a number into the text
 * that what() returns. Both lookups have a fallback for values they do not list.
 */
#include "base/errors.h"

#include <cerrno>

namespace dorvale {

const char* ErrorMessage(int number) {
  // These numbers must agree with the ErrorNumber enum; one added there without a case here gets
  // the fallback text.
  switch (number) {
    case 5: return "Illegal function call";
    case 6: return "Overflow";
    case 7: return "Out of memory";
    case 24: return "Device timeout";
    case 52: return "Bad file name or number";
    case 53: return "File not found";
    case 54: return "Bad file mode";
    case 55: return "File already open";
    case 57: return "Device I/O error";
    case 58: return "File already exists";
    case 61: return "Disk full";
    case 62: return "Input past end of file";
    case 64: return "Bad file name";
    case 68: return "Device unavailable";
    case 69: return "Communication-buffer overflow";
    case 70: return "Permission denied";
    case 71: return "Disk not ready";
    case 75: return "Path/File access error";
    case 76: return "Path not found";
  }
  return "Unprintable error";
}

int ErrorFromErrno(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EEXIST:
    case ENOTEMPTY: return kFileAlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS: return kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return kBadFileName;
    case EISDIR:
    case EXDEV: return kPathFileAccessError;
    case EBADF: return kBadFileMode;
    case EMFILE:
    case ENFILE:
    case ENOMEM: return kOutOfMemory;
    case ENXIO:
    case ENODEV:
    case EBUSY: return kDeviceUnavailable;
    case ETIMEDOUT: return kDeviceTimeout;
  }
  return kDeviceIoError;
}

// The base class is built before the members, so detail is still whole when the text is joined and
// is moved only afterwards. Error 53 with detail "A.TXT" reads "File not found: A.TXT".
BasicError::BasicError(int number, std::string detail)
    : std::runtime_error(detail.empty() ? std::string(ErrorMessage(number))
                                        : std::string(ErrorMessage(number)) + ": " + detail),
      number_(number),
      detail_(std::move(detail)) {}

}  // namespace dorvale
