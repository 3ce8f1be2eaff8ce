/*
 * Generates the service account's password. RandomBytes takes bytes from the system's
 * cryptographic provider 64 at a time. MakeServicePassword maps each unbiased byte onto a
 * 90-character alphabet and draws again until MeetsComplexityRules holds. ServiceAccountPassword
 * uses the build's fixed value instead whenever the setting holds one. The random pool and the
 * password buffer are wiped when they go.
 */
#include "engine/service_password.hpp"

#include <array>
#include <string_view>

#include "system/handles.hpp"

namespace quill {
namespace {

constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "!#$%&()*+,-./:;<=>?@[]^_{|}~";

// The four sets are joined in order: indexes 0–25 are upper case, 26–51 lower case, 52–61 digits
// and 62–89 the 28 symbols.
constexpr std::array<char, kUpper.size() + kLower.size() + kDigits.size() + kSymbols.size()> Alphabet() {
  std::array<char, kUpper.size() + kLower.size() + kDigits.size() + kSymbols.size()> all{};
  size_t next = 0;
  for (std::string_view part : {kUpper, kLower, kDigits, kSymbols})
    for (char c : part) all[next++] = c;
  return all;
}
// With 90 characters, 256 % 90 = 76, so the bound is 180, which is two whole turns of the
// alphabet. Byte 179 gives 179 % 90 = 89, the last symbol, and bytes 180–255 are drawn again.
constexpr auto kAlphabet = Alphabet();
// Bytes at or above this bound are drawn again, so every character is equally likely.
constexpr unsigned kUnbiasedBound = 256 - 256 % kAlphabet.size();

// Random bytes from the system's cryptographic generator, wiped when they go.
class RandomBytes {
 public:
  // Must succeed before Next is called. The verify context needs no key container, and the silent
  // flag keeps the provider from showing any window.
  bool Open() {
    return CryptAcquireContextW(provider_.put(), nullptr, nullptr, PROV_RSA_FULL,
                                CRYPT_VERIFYCONTEXT | CRYPT_SILENT) != FALSE;
  }
  ~RandomBytes() { SecureZeroMemory(pool_.data(), pool_.size()); }
  // Hands out pool bytes one at a time and refills all 64 when they run out. False when the
  // generator fails, with `byte` left as it was.
  bool Next(unsigned char& byte) {
    if (used_ == pool_.size()) {
      if (!CryptGenRandom(provider_.get(), static_cast<DWORD>(pool_.size()), pool_.data())) return false;
      used_ = 0;
    }
    byte = pool_[used_++];
    return true;
  }

 private:
  CryptProvider provider_;
  std::array<BYTE, 64> pool_{};
  // Starts out as "all used", so the first Next fills the pool.
  size_t used_ = pool_.size();
};

bool Contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

}  // namespace

// Characters outside all four sets, such as a blank, neither count nor disqualify. An empty text
// gives false.
bool MeetsComplexityRules(const std::string& password) {
  bool upper = false, lower = false, digit = false, symbol = false;
  for (const char c : password) {
    upper |= Contains(kUpper, c);
    lower |= Contains(kLower, c);
    digit |= Contains(kDigits, c);
    symbol |= Contains(kSymbols, c);
  }
  return upper && lower && digit && symbol;
}

SecretText MakeServicePassword() {
  RandomBytes random;
  if (!random.Open()) return SecretText();
  // Filled in place through data(), so the characters live only inside the Secret, which wipes
  // them on every return path.
  SecretText password(std::string(kServicePasswordLength, '\0'));
  // A draw that lacks one kind of character is made again (about one draw in 16, mostly for want of a digit).
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = 0; i < kServicePasswordLength;) {
      unsigned char byte = 0;
      if (!random.Next(byte)) return SecretText();
      if (byte >= kUnbiasedBound) continue;
      password.data()[i++] = kAlphabet[byte % kAlphabet.size()];
    }
    // Each attempt overwrites all 24 positions. After 100 failed attempts the result is empty.
    if (MeetsComplexityRules(password.get())) return password;
  }
  return SecretText();
}

SecretText ServiceAccountPassword() {
  static constexpr char kFixed[] = QUILL_SERVICE_ACCOUNT_PASSWORD;
  if (kFixed[0] != '\0') return SecretText(std::string(kFixed));
  return MakeServicePassword();
}

}  // namespace quill
