#include "product/key_owners.hpp"

#include <windows.h>

#include <optional>
#include <vector>

#include "product/product_family.hpp"
#include "system/handles.hpp"
#include "system/letters.hpp"
#include "system/path_text.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"
#include "system/shell_folders.hpp"
#include "system/text.hpp"

namespace quill {
namespace {

constexpr size_t kShownCharacters = 120;

// A value as it is stored, for judging whose it is.
struct StoredValue {
  bool key = false;    // the key exists
  bool value = false;  // the value exists, of whatever type
  bool text = false;   // it is a string value
  std::wstring data;   // the string's text
};

std::wstring WideString(HKEY key, const char* name) {
  const std::wstring wide_name = FromAnsi(name);
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    const LONG status = RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                         &size);
    if (status == ERROR_MORE_DATA) continue;  // the value grew in between
    if (status != ERROR_SUCCESS) return {};
    data.resize(size / sizeof(wchar_t));
    std::wstring text(data.begin(), data.end());
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos) text.resize(end);
    return text;
  }
}

StoredValue ReadStored(HKEY root, const std::string& key, const char* name) {
  StoredValue stored;
  RegistryKey opened;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, opened.put()) != ERROR_SUCCESS) return stored;
  stored.key = true;
  DWORD type = 0;
  if (RegQueryValueExA(opened.get(), name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return stored;
  stored.value = true;
  stored.text = type == REG_SZ || type == REG_EXPAND_SZ;
  if (!stored.text) return stored;
  stored.data = IsWindows2000OrLater() ? WideString(opened.get(), name)
                                       : FromAnsi(root == HKEY_CLASSES_ROOT ? ReadClassesString(key, name, "")
                                                                            : ReadMachineString(key, name, ""));
  return stored;
}

bool SameText(std::wstring_view a, std::wstring_view b) { return a.size() == b.size() && UpperW(a) == UpperW(b); }

std::wstring Shown(std::wstring_view value) { return ShownText(value, kShownCharacters); }

std::wstring MachineKeyText(const std::string& key) { return L"HKEY_LOCAL_MACHINE\\" + FromAnsi(key); }

// Whether the App Paths values are those an installation of `exe_name` writes: a title,
// and the program in the folder that "Path" names.
bool IsProductAppPaths(const std::string& key, std::string_view exe_name, const StoredValue& program) {
  const StoredValue title = ReadStored(HKEY_LOCAL_MACHINE, key, "Displayname");
  const StoredValue folder = ReadStored(HKEY_LOCAL_MACHINE, key, "Path");
  if (!title.text || TrimText(title.data).empty() || !folder.text || !program.text) return false;
  const std::string letters = ToAnsi(folder.data);
  if (!IsLetterEncoded(letters)) return false;
  const std::optional<std::wstring> expected =
      NormalisePathText(IncludeBackslash(DecodeLetters(letters)) + FromAnsi(exe_name));
  const std::optional<std::wstring> registered = NormalisePathText(program.data);
  return expected && registered && SamePath(*expected, *registered);
}

}  // namespace

std::vector<std::wstring> CommandWords(std::wstring_view command) {
  std::vector<std::wstring> words;
  std::wstring word;
  bool quoted = false;
  bool in_word = false;
  for (const wchar_t c : command) {
    if (c == L'"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == L' ' || c == L'\t')) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

bool IsUninstallCommandFor(std::wstring_view command, std::wstring_view uninstaller, std::wstring_view exe_name) {
  const std::vector<std::wstring> words = CommandWords(command);
  return words.size() == 3 && SameText(words[0], uninstaller) && SameText(words[1], L"-ui") &&
         SameText(words[2], exe_name);
}

std::wstring InstalledUninstaller() { return IncludeBackslash(GetWindowsFolder()) + kUninstallerName; }

std::wstring ExtensionOwnerProblem(std::string_view extension) {
  const StoredValue type = ReadStored(HKEY_CLASSES_ROOT, std::string(extension), "");
  if (!type.value || (type.text && (type.data.empty() || SameText(type.data, FromAnsi(kDocumentTypeKey)))))
    return {};
  const std::wstring type_text = type.text ? Shown(type.data) : L"named by a value that is no text";
  return L"The file extension " + Shown(FromAnsi(extension)) +
         L" belongs to another program: its documents are of the type " + type_text +
         L". The setup does not take them over from that program.";
}

std::wstring UninstallEntryOwnerProblem(std::string_view title, std::string_view exe_name) {
  const std::string key = std::string(kUninstallKey) + std::string(title);
  const StoredValue command = ReadStored(HKEY_LOCAL_MACHINE, key, "UninstallString");
  if (!command.key ||
      (command.text && IsUninstallCommandFor(command.data, InstalledUninstaller(), FromAnsi(exe_name))))
    return {};
  return L"The uninstall entry " + MachineKeyText(key) + L" belongs to another program" +
         (command.text ? L", which is removed by " + Shown(command.data) : std::wstring()) +
         L". The setup does not install a product under the same name.";
}

std::wstring AppPathsOwnerProblem(std::string_view exe_name) {
  const std::string key = std::string(kAppPathsKey) + std::string(exe_name);
  const StoredValue program = ReadStored(HKEY_LOCAL_MACHINE, key, "");
  if (!program.key || IsProductAppPaths(key, exe_name, program)) return {};
  return L"The App Paths key " + MachineKeyText(key) + L" belongs to another program" +
         (program.text && !program.data.empty() ? L", " + Shown(program.data) : std::wstring()) +
         L". The setup does not install a program under the same name.";
}

}  // namespace quill
