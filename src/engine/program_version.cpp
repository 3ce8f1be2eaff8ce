#include "engine/program_version.hpp"

#include <windows.h>

#include "system/platform.hpp"

namespace quill {
namespace {

// VS_VERSIONINFO: three WORDs, the key "VS_VERSION_INFO" with its zero, padded to a DWORD.
constexpr DWORD kFixedInfoOffset = 40;

std::optional<uint64_t> FixedVersion(HMODULE module) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));
  if (!found) return std::nullopt;
  const DWORD size = SizeofResource(module, found);
  const HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  if (!bytes || size < kFixedInfoOffset + sizeof(VS_FIXEDFILEINFO)) return std::nullopt;
  VS_FIXEDFILEINFO info;
  CopyMemory(&info, bytes + kFixedInfoOffset, sizeof info);
  if (info.dwSignature != VS_FFI_SIGNATURE) return std::nullopt;
  return (static_cast<uint64_t>(info.dwFileVersionMS) << 32) | info.dwFileVersionLS;
}

}  // namespace

std::optional<uint64_t> ProgramFileVersion(const std::wstring& path) {
  const HMODULE module = IsWindows2000OrLater()
                             ? LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)
                             : LoadLibraryExA(ToAnsi(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return std::nullopt;
  const std::optional<uint64_t> version = FixedVersion(module);
  FreeLibrary(module);
  return version;
}

}  // namespace quill
