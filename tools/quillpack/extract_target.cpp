#include "quillpack/extract_target.hpp"

#include <random>
#include <system_error>

#include "quillpack/paths.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace quill {

namespace fs = std::filesystem;

namespace {

constexpr int kNameAttempts = 100;

[[noreturn]] void Fail(const fs::path& path, const std::string& problem) {
  throw ExtractTargetError(Utf8Of(path) + ": " + problem);
}

bool IsLink(const fs::path& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
#endif
}

// Creates `path` as a new empty file; false when something of that name exists.
bool CreateNew(const fs::path& path) {
#ifdef _WIN32
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_EXISTS) return false;
    Fail(path, LastSystemReason());
  }
  CloseHandle(handle);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    Fail(path, LastSystemReason());
  }
  ::close(fd);
#endif
  return true;
}

fs::path FreshName(const fs::path& folder) {
  static std::mt19937 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = ".quillpack-";
    for (uint32_t bits = random(), i = 0; i < 8; ++i, bits >>= 4) name += kHex[bits & 15];
    const fs::path path = folder / (name + ".part");
    if (CreateNew(path)) return path;
  }
  Fail(folder, "no fresh name for a file could be found");
}

void SetAttributes(const fs::path& path, uint8_t attributes) {
#ifdef _WIN32
  SetFileAttributesW(path.c_str(), attributes);
#else
  if (attributes & 0x01) {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ignored);
  }
#endif
}

}  // namespace

ExtractTarget::ExtractTarget(const fs::path& folder, std::u16string_view sub_folder, std::u16string_view name) {
  std::error_code error;
  fs::create_directories(folder, error);
  fs::path step = folder;
  for (size_t start = 0; start <= sub_folder.size();) {
    const size_t end = std::min(sub_folder.find_first_of(u"\\/", start), sub_folder.size());
    if (end > start) {
      step /= fs::path(sub_folder.substr(start, end - start));
      if (IsLink(step)) Fail(step, "a symbolic link; extract does not write through links");
      if (!fs::is_directory(step, error) && !fs::create_directory(step, error))
        Fail(step, fs::exists(step) ? "not a folder" : error.message());
    }
    start = end + 1;
  }
  path_ = step / fs::path(name);
  if (!IsLink(path_) && fs::is_directory(path_, error)) Fail(path_, "a folder is in the way");
  partial_ = FreshName(step);
}

ExtractTarget::~ExtractTarget() {
  std::error_code ignored;
  if (!partial_.empty()) fs::remove(partial_, ignored);
}

void ExtractTarget::Commit(uint8_t attributes) {
  SetAttributes(partial_, attributes);
#ifdef _WIN32
  // A read-only file is not replaced by a rename; the link itself, not its target, loses the bit.
  SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
  std::error_code error;
  fs::rename(partial_, path_, error);
  if (error) Fail(path_, error.message());
  partial_.clear();
}

}  // namespace quill
