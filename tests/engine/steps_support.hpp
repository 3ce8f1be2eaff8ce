// What the install step tests share: a product of their own (unique names, a scratch
// destination, a small setup file to copy the uninstaller from), a context whose pauses,
// progress and gate are recorded, registry and shortcut readers, and the clean-up of
// everything the steps write.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/install_steps.hpp"
#include "format/records.hpp"
#include "system/fixtures/probe_support.hpp"
#include "system/handles.hpp"
#include "system/platform.hpp"

namespace quill::steps {

inline const std::string kAppPaths = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
inline const std::string kUninstall = "software\\microsoft\\windows\\currentversion\\uninstall\\";

inline bool KeyExists(HKEY root, const std::string& key) {
  RegistryKey opened;
  return RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

// A REG_SZ value as the registry holds it; nothing for a missing key or value or another type.
inline std::optional<std::string> ReadValue(HKEY root, const std::string& key, const std::string& name) {
  RegistryKey opened;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, opened.put()) != ERROR_SUCCESS) return std::nullopt;
  std::vector<char> data(4096);
  DWORD size = static_cast<DWORD>(data.size() - 1);
  DWORD type = 0;
  if (RegQueryValueExA(opened.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  return std::string(data.data());
}

// The same read through the UTF-16 call: the text as stored, whatever the code page lacks.
inline std::optional<std::wstring> ReadValueW(HKEY root, const std::string& key, const std::string& name) {
  RegistryKey opened;
  if (RegOpenKeyExW(root, FromAnsi(key).c_str(), 0, KEY_READ, opened.put()) != ERROR_SUCCESS) return std::nullopt;
  std::vector<wchar_t> data(4096);
  DWORD size = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
  DWORD type = 0;
  if (RegQueryValueExW(opened.get(), FromAnsi(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                       &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  return std::wstring(data.data());
}

inline void RemoveKey(HKEY root, const std::string& key) { RegDeleteTreeA(root, key.c_str()); }

inline std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, path, csidl, TRUE);
  return path;
}

inline std::wstring WindowsUninstaller() { return ShellFolder(CSIDL_WINDOWS) + L"\\quillui.exe"; }

struct LinkFields {
  std::wstring target, arguments, description, working;
  bool operator==(const LinkFields&) const = default;
};
inline void PrintTo(const LinkFields& f, std::ostream* out) {
  *out << "{" << probe::Utf8(f.target) << " | " << probe::Utf8(f.arguments) << " | " << probe::Utf8(f.description)
       << " | " << probe::Utf8(f.working) << "}";
}

// A shortcut file read back through the shell link object.
inline std::optional<LinkFields> ReadLink(const std::wstring& link_file) {
  CoInitialize(nullptr);
  std::optional<LinkFields> fields;
  {
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   link.put_void())) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put_void())) &&
        SUCCEEDED(file->Load(link_file.c_str(), STGM_READ))) {
      wchar_t text[4][1024] = {};
      link->GetPath(text[0], 1024, nullptr, SLGP_RAWPATH);
      link->GetArguments(text[1], 1024);
      link->GetDescription(text[2], 1024);
      link->GetWorkingDirectory(text[3], 1024);
      fields = LinkFields{text[0], text[1], text[2], text[3]};
    }
  }
  CoUninitialize();
  return fields;
}

inline void SetText(ShortString<255>& field, const std::string& text) { field.set(text); }
inline void SetFolder(Utf16Text<1024>& field, const std::wstring& text) { field.set(ToU16(text)); }

// A product with names no other test uses. Its setup file holds `file_size` bytes of a
// fixed pattern; the record's PackageStart says how many of them are the setup program.
class TestProduct {
 public:
  TestProduct(const std::string& display_name, const std::string& exe_name, int32_t package_start,
              size_t file_size)
      : record_(ZeroRecord<SetupRecord>()) {
    SetText(record_.DisplayName, display_name);
    SetText(record_.ExeName, exe_name);
    record_.PackageStart.set(package_start);
    SetFolder(record_.StartMenuFolder, L"\\Quill Step Tests\\" + FromAnsi(exe_name));
    SetText(record_.AppDataFolder, "Quill Step Tests\\" + exe_name);
    destination_ = scratch_.path() + L"installed here\\";
    CreateDirectoryW(destination_.c_str(), nullptr);
    setup_bytes_.resize(file_size);
    for (size_t i = 0; i < file_size; ++i) setup_bytes_[i] = static_cast<char>((i * 7919 + i / 65536) & 0xFF);
    setup_file_ = scratch_.path() + L"setup file.exe";
    const FileHandle file(CreateFileW(setup_file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), setup_bytes_.data(), static_cast<DWORD>(setup_bytes_.size()), &written, nullptr);
  }
  TestProduct(const TestProduct&) = delete;
  TestProduct& operator=(const TestProduct&) = delete;
  ~TestProduct() { CleanUp(); }

  SetupRecord& record() { return record_; }
  const std::wstring& destination() const { return destination_; }  // with its backslash
  std::wstring destination_without_backslash() const { return destination_.substr(0, destination_.size() - 1); }
  const std::string& setup_bytes() const { return setup_bytes_; }
  std::string display_name() const { return record_.DisplayName.get(); }
  std::string exe_name() const { return record_.ExeName.get(); }
  std::string app_paths_key() const { return kAppPaths + exe_name(); }
  std::string uninstall_key() const { return kUninstall + display_name(); }
  std::wstring program_group() const {
    return ShellFolder(CSIDL_PROGRAMS) + ToWide(record_.StartMenuFolder.get()) + L"\\";
  }

  // Writes a file below the destination (folders included).
  void Install(const std::wstring& relative, const std::string& bytes = "MZ") const {
    const std::wstring path = destination_ + relative;
    SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
    const FileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

  // A context over this product, the setup file open, every pause, progress and gate
  // recorded instead of waited for. Made afresh for each run.
  InstallStepContext& NewContext(const std::wstring& destination_as_typed) {
    packagefile_ = LargeFile();
    packageopen_ = packagefile_.OpenForRead(ToU16(setup_file_));
    pauses.clear();
    progress.clear();
    gates = 0;
    context_.reset();
    context_.emplace(InstallStepContext{record_, destination_as_typed, record_.DisplayName.get(),
                                        record_.ExeName.get(), packagefile_, packageopen_,
                                        [this](int p) { progress.push_back(p); }, [this] { ++gates; },
                                        [this](DWORD ms) { pauses.push_back(ms); }, L""});
    return *context_;
  }
  InstallStepContext& NewContext() { return NewContext(destination_); }
  const LargeFile& packagefile() const { return packagefile_; }
  bool packageopen() const { return packageopen_; }

  std::vector<DWORD> pauses;
  std::vector<int> progress;
  int gates = 0;

  void CleanUp() {
    RemoveKey(HKEY_LOCAL_MACHINE, app_paths_key());
    RemoveKey(HKEY_LOCAL_MACHINE, uninstall_key());
    DeleteFileW(WindowsUninstaller().c_str());
    RemoveTree(ShellFolder(CSIDL_PROGRAMS) + L"\\Quill Step Tests\\" + FromAnsi(exe_name()));
    RemoveDirectoryW((ShellFolder(CSIDL_PROGRAMS) + L"\\Quill Step Tests").c_str());
    for (const std::wstring& file : extra_files_) DeleteFileW(file.c_str());
  }
  // Another file to remove at the end (a shortcut outside the program group).
  void RemoveAtEnd(const std::wstring& file) { extra_files_.push_back(file); }

  static void RemoveTree(const std::wstring& folder) {
    std::wstring from = folder;
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    SHFileOperationW(&operation);
  }

 private:
  probe::ScratchFolder scratch_{L"quill steps"};
  SetupRecord record_;
  std::wstring destination_;
  std::wstring setup_file_;
  std::string setup_bytes_;
  LargeFile packagefile_;
  bool packageopen_ = false;
  std::optional<InstallStepContext> context_;
  std::vector<std::wstring> extra_files_;
};

// A name no other test process uses at the same time.
inline std::string Unique(const std::string& stem) {
  static int serial = 0;
  return stem + std::to_string(GetCurrentProcessId()) + "x" + std::to_string(++serial);
}

}  // namespace quill::steps
