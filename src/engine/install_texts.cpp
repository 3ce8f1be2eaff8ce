#include "engine/install_texts.hpp"

namespace quill {

std::string QuoteIfBlank(std::string_view text) {
  if (text.find_first_of(" \t") == std::string_view::npos) return std::string(text);
  return "\"" + std::string(text) + "\"";
}

std::string UninstallArguments(std::string_view exe_name) { return "-ui " + QuoteIfBlank(exe_name); }

std::string UninstallCommand(std::string_view uninstaller, std::string_view exe_name) {
  return QuoteIfBlank(uninstaller) + " " + UninstallArguments(exe_name);
}

std::string QuietUninstallCommand(std::string_view uninstaller, std::string_view exe_name) {
  return UninstallCommand(uninstaller, exe_name) + " " + kSilentSwitch;
}

ShortcutTarget SplitShortcutTarget(std::wstring_view slot) {
  const size_t dash = slot.find(L'-');
  if (dash == std::wstring_view::npos) return {std::wstring(slot), L""};
  return {std::wstring(slot.substr(0, dash)), std::wstring(slot.substr(dash))};
}

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;

std::wstring Digits(uint64_t number) {
  std::wstring text;
  do {
    text.insert(text.begin(), static_cast<wchar_t>(L'0' + number % 10));
    number /= 10;
  } while (number != 0);
  return text;
}

std::wstring Megabytes(uint64_t tenths) { return Digits(tenths / 10) + L"." + Digits(tenths % 10) + L" MB"; }

}  // namespace

std::wstring NoRoomStatus(uint64_t needed, uint64_t free) {
  const uint64_t needed_tenths = needed / kMegabyte * 10 + ((needed % kMegabyte) * 10 + kMegabyte - 1) / kMegabyte;
  const uint64_t free_tenths = free / kMegabyte * 10 + (free % kMegabyte) * 10 / kMegabyte;
  return L"Not enough free space on the drive: the files need " + Megabytes(needed_tenths) + L" and " +
         Megabytes(free_tenths) + L" is free";
}

}  // namespace quill
