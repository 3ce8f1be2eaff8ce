#include "product/product_rules.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "product/product_family.hpp"
#include "system/platform.hpp"
#include "system/services.hpp"
#include "system/text.hpp"
#include "product/folder_guard.hpp"

namespace quill {
namespace {

constexpr size_t kMaxKeyName = 255;

// Extensions that the shell runs, opens as code or follows: pointing one of them at a
// document type would take over every file of that kind on the machine.
constexpr std::array<std::string_view, 31> kProgramExtensions = {
    ".exe", ".com", ".bat", ".cmd", ".lnk", ".pif", ".scr", ".msi", ".msp", ".msc", ".vbs",
    ".vbe", ".js",  ".jse", ".wsf", ".wsh", ".ps1", ".reg", ".cpl", ".dll", ".sys", ".url",
    ".hta", ".inf", ".ocx", ".drv", ".jar", ".appref-ms", ".application", ".library-ms", ".scf"};

// Keys below HKEY_CURRENT_USER\Software that the system and other programs share.
constexpr std::array<std::wstring_view, 8> kSharedMakers = {
    L"MICROSOFT", L"CLASSES", L"POLICIES", L"WOW6432NODE", L"CLIENTS", L"REGISTEREDAPPLICATIONS",
    L"WINE", L"APPDATALOW"};

template <typename Char>
bool IsUsableName(std::basic_string_view<Char> name) {
  if (name.empty() || name.size() > kMaxKeyName) return false;
  if (std::all_of(name.begin(), name.end(), [](Char c) { return c == Char(' '); })) return false;
  // "." and "..": a name of one or two characters, all dots.
  if (name.size() <= 2 && std::all_of(name.begin(), name.end(), [](Char c) { return c == Char('.'); })) return false;
  return std::none_of(name.begin(), name.end(), [](Char c) {
    const auto code = static_cast<std::make_unsigned_t<Char>>(c);
    return c == Char('\\') || c == Char('/') || code < 0x20 || code == 0x7F;
  });
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

bool UsesFamilyRegistrations(std::string_view title) { return title.find(kProductFamily) != std::string_view::npos; }

bool IsUsableKeyName(std::string_view name) { return IsUsableName(name); }

// The 8-bit form is the one the registry sees for 8-bit calls; some code pages turn other
// characters into a backslash, so both forms must pass.
bool IsUsableKeyName(std::wstring_view name) { return IsUsableName(name) && IsUsableName<char>(ToAnsi(std::wstring(name))); }

bool IsDocumentExtension(std::string_view extension) {
  if (extension.size() < 2 || extension.size() > kMaxKeyName || extension[0] != '.') return false;
  const std::string_view rest = extension.substr(1);
  const bool plain = std::none_of(rest.begin(), rest.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x21 || byte == 0x7F || c == '.' || c == '\\' || c == '/' || c == ':' || c == '*' ||
           c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
  });
  if (!plain) return false;
  const std::string lower = LowerAscii(extension);
  return std::find(kProgramExtensions.begin(), kProgramExtensions.end(), lower) == kProgramExtensions.end();
}

std::wstring PerUserKeyOf(std::wstring_view program_group) {
  std::wstring_view group = program_group;
  while (!group.empty() && group.back() == L'\\') group.remove_suffix(1);
  if (group.size() < 4 || group[0] != L'\\') return {};
  group.remove_prefix(1);
  const size_t seam = group.find(L'\\');
  if (seam == std::wstring_view::npos) return {};
  const std::wstring_view maker = group.substr(0, seam);
  const std::wstring_view product = group.substr(seam + 1);
  if (!IsUsableName(maker) || !IsUsableName(product)) return {};
  const std::wstring upper = UpperW(maker);
  if (std::find(kSharedMakers.begin(), kSharedMakers.end(), upper) != kSharedMakers.end()) return {};
  return L"software\\" + std::wstring(maker) + L"\\" + std::wstring(product);
}

std::wstring ServiceProgramOf(std::wstring_view image_path) {
  std::wstring_view path = image_path;
  while (!path.empty() && path.front() == L' ') path.remove_prefix(1);
  if (!path.empty() && path.front() == L'"') {
    const size_t close = path.find(L'"', 1);
    return close == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(1, close - 1));
  }
  return std::wstring(path.substr(0, path.find(L' ')));
}

ServiceOwner OwnerOfService(const std::string& name, std::wstring_view folder) {
  const std::optional<std::wstring> image = ServiceImagePathOf(name);
  if (!image) return ServiceOwner::kMissing;
  const std::optional<std::wstring> program = NormalisePath(ServiceProgramOf(*image));
  const std::optional<std::wstring> place = NormalisePath(folder);
  return program && place && LiesInside(*program, *place) ? ServiceOwner::kProduct : ServiceOwner::kForeign;
}

}  // namespace quill
