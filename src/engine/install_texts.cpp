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

}  // namespace quill
