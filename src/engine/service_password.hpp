// The password of the dedicated service account. Each installation makes a fresh one with
// the system's cryptographic generator, hands it to the account and to the service, and
// wipes it; it is never stored, logged or shown. A build may fix it instead through the
// setting QUILL_SERVICE_ACCOUNT_PASSWORD (empty by default).
#pragma once

#include <windows.h>

#include <string>

namespace quill {

// A text that holds a secret: never copied, wiped from memory when it goes or is moved.
template <typename Char>
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::basic_string<Char> text) : text_(std::move(text)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : text_(other.text_) { other.Wipe(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      Wipe();
      text_ = other.text_;
      other.Wipe();
    }
    return *this;
  }
  ~Secret() { Wipe(); }

  const std::basic_string<Char>& get() const { return text_; }
  Char* data() { return text_.data(); }
  bool empty() const { return text_.empty(); }

 private:
  void Wipe() noexcept {
    SecureZeroMemory(text_.data(), text_.size() * sizeof(Char));
    text_.clear();
  }

  std::basic_string<Char> text_;
};
using SecretText = Secret<char>;
using WideSecret = Secret<wchar_t>;

inline constexpr size_t kServicePasswordLength = 24;

// kServicePasswordLength characters drawn evenly from upper- and lower-case letters,
// digits and symbols (no blank, quote or backslash), holding at least one of each kind.
// Empty when the system's generator cannot be used.
SecretText MakeServicePassword();

// The build's fixed password when the setting holds one, otherwise MakeServicePassword().
SecretText ServiceAccountPassword();

// True when the text holds an upper-case letter, a lower-case letter, a digit and a symbol.
bool MeetsComplexityRules(const std::string& password);

}  // namespace quill
