// The failure of one step of putting text on the clipboard: the step's message and the system's
// error code for it. Thrown and caught inside the clipboard writer; it never leaves it.
#pragma once

#include <exception>
#include <string>

namespace utils {

class ClipboardException : public std::exception {
 public:
  ClipboardException(std::string message, int error)
      : message_(std::move(message)), error_(error) {}
  const char* what() const noexcept override { return message_.c_str(); }
  int error() const noexcept { return error_; }

 private:
  std::string message_;
  int error_;
};

}  // namespace utils
