// Numbered errors.
//
// Every failure the program can meet is one of a small table of numbered
// errors, each with a fixed message. A routine that expects failures catches
// BasicError around exactly the stretch of work its handler covers and looks
// at number(); anything it does not expect it rethrows, and an error that
// nobody catches ends the program with its message.
#pragma once

#include <stdexcept>
#include <string>

namespace dorvale {

enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kDeviceTimeout = 24,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kFileAlreadyExists = 58,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadFileName = 64,
  kDeviceUnavailable = 68,
  kCommBufferOverflow = 69,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// Returns the fixed message of error `number`.
const char* ErrorMessage(int number);

// Maps an errno value from the host onto the numbered error table.
int ErrorFromErrno(int err);

class BasicError : public std::runtime_error {
 public:
  // `detail` says what failed (a device, a file name) for the operator.
  explicit BasicError(int number, std::string detail = {});
  int number() const { return number_; }
  const std::string& detail() const { return detail_; }

 private:
  int number_;
  std::string detail_;
};

// Thrown to end the program in an orderly way (menu choice 0, Ctrl-C at a
// prompt, a terminating signal); main() restores the terminal and closes
// every channel when it arrives.
struct ProgramExit {
  int status = 0;
};

}  // namespace dorvale
