#include "uninstall/tree_files.hpp"

// The ntdll structures come through entry_points.hpp, after <ntsecapi.h>, as in every other
// file that includes it: <winternl.h> first would give UNICODE_STRING, and so the table's
// types, another definition here.
#include "system/entry_points.hpp"

#include <algorithm>
#include <cstddef>

#include "system/path_text.hpp"

namespace quill {
namespace {

constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);

// Enough to list, judge, make writable and delete an entry of either kind; what others
// have open stays open for them.
constexpr ACCESS_MASK kEntryAccess =
    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Synchronous, so that the listing call returns with its answer.
constexpr ULONG kChildOptions = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD ErrorOf(NTSTATUS status) {
  return NT_SUCCESS(status) ? ERROR_SUCCESS : OptionalEntries().RtlNtStatusToDosError(status);
}

bool IsDotName(const std::wstring& name) { return name == L"." || name == L".."; }

// Appends the names of one buffer of FILE_DIRECTORY_INFORMATION records; false when a
// record does not lie within the `filled` bytes.
bool ReadNames(const unsigned char* buffer, size_t filled, std::vector<std::wstring>& names) {
  constexpr size_t kNameOffset = offsetof(FILE_DIRECTORY_INFORMATION, FileName);
  for (size_t at = 0; at < filled;) {
    if (filled - at < kNameOffset) return false;
    const auto* record = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer + at);
    if (record->FileNameLength > filled - at - kNameOffset) return false;
    std::wstring name(record->FileName, record->FileNameLength / sizeof(wchar_t));
    if (!IsDotName(name)) names.push_back(std::move(name));
    if (record->NextEntryOffset == 0) return true;
    at += record->NextEntryOffset;
  }
  return false;
}

class SystemFiles final : public TreeFiles {
 public:
  DWORD OpenTop(const std::wstring& path, HANDLE& opened) const override {
    opened = CreateFileW(LongPathForm(path).c_str(), kEntryAccess, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return opened == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  }

  DWORD OpenChild(HANDLE parent, const std::wstring& name, HANDLE& opened) const override {
    if (name.size() * sizeof(wchar_t) > 0xFFFE) return ERROR_FILENAME_EXCED_RANGE;
    UNICODE_STRING unicode_name;
    unicode_name.Buffer = const_cast<PWSTR>(name.c_str());
    unicode_name.Length = unicode_name.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &unicode_name, 0, parent, nullptr);
    IO_STATUS_BLOCK io{};
    opened = INVALID_HANDLE_VALUE;
    const NTSTATUS status = OptionalEntries().NtOpenFile(&opened, kEntryAccess, &object, &io, kShareAll, kChildOptions);
    if (!NT_SUCCESS(status)) opened = INVALID_HANDLE_VALUE;
    return ErrorOf(status);
  }

  DWORD List(HANDLE folder, std::vector<std::wstring>& names) const override {
    std::vector<ULONGLONG> buffer(8192);  // 64 KB, aligned for the records
    for (BOOLEAN restart = TRUE;; restart = FALSE) {
      IO_STATUS_BLOCK io{};
      const NTSTATUS status = OptionalEntries().NtQueryDirectoryFile(
          folder, nullptr, nullptr, nullptr, &io, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)),
          FileDirectoryInformation, FALSE, nullptr, restart);
      if (status == kNoMoreFiles || (restart && status == kNoSuchFile)) return ERROR_SUCCESS;
      if (!NT_SUCCESS(status)) return ErrorOf(status);
      const size_t filled = std::min<size_t>(io.Information, buffer.size() * sizeof(ULONGLONG));
      if (!ReadNames(reinterpret_cast<const unsigned char*>(buffer.data()), filled, names)) return ERROR_INVALID_DATA;
    }
  }

  DWORD Describe(HANDLE entry, EntryFacts& facts) const override {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(entry, &information)) return GetLastError();
    facts = {information.dwFileAttributes, information.nNumberOfLinks};
    return ERROR_SUCCESS;
  }

  DWORD SetAttributes(HANDLE entry, DWORD attributes) const override {
    FILE_BASIC_INFORMATION basic{};  // zero times: left as they are
    const DWORD settable = attributes & kSettableAttributes;
    basic.FileAttributes = settable ? settable : FILE_ATTRIBUTE_NORMAL;  // zero would mean "unchanged"
    IO_STATUS_BLOCK io{};
    return ErrorOf(OptionalEntries().NtSetInformationFile(entry, &io, &basic, sizeof basic, FileBasicInformation));
  }

  DWORD MarkDeleted(HANDLE entry) const override {
    FILE_DISPOSITION_INFORMATION disposition{TRUE};
    IO_STATUS_BLOCK io{};
    const auto set = OptionalEntries().NtSetInformationFile;
    return ErrorOf(set(entry, &io, &disposition, sizeof disposition, FileDispositionInformation));
  }

  void Close(HANDLE entry) const override { CloseHandle(entry); }
};

}  // namespace

const TreeFiles* SystemTreeFiles() {
  static const SystemFiles files;
  const OptionalEntryPoints& entries = OptionalEntries();
  const bool complete = entries.NtOpenFile && entries.NtQueryDirectoryFile && entries.NtSetInformationFile &&
                        entries.RtlNtStatusToDosError;
  return complete ? &files : nullptr;
}

}  // namespace quill
