// The base of the errors the system layer raises: a text. It stands apart from the
// standard library's exception classes, whose reference-counted strings would link a
// second string implementation into the setup program.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace quill {

class Failure : public std::exception {
 public:
  explicit Failure(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace quill
