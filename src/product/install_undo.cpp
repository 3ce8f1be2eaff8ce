#include "product/install_undo.hpp"

#include <windows.h>

#include "product/product_family.hpp"
#include "product/record_store.hpp"
#include "system/entry_points.hpp"
#include "system/platform.hpp"
#include "system/paths.hpp"
#include "system/registry.hpp"
#include "system/services.hpp"
#include "system/text.hpp"

namespace quill {
namespace {

// A stopped service lets go of its program's files within this time, or not at all.
constexpr uint32_t kServiceStopWait = 30000;

std::wstring Wide(const std::u16string& text) { return ToWide(text); }

bool Present(const std::wstring& path) { return !path.empty() && FileAttrs(path) != INVALID_FILE_ATTRIBUTES; }

// Deletes a file of the installation's own, whatever its attributes; a folder at the path is
// not the file the record names.
bool DeleteOwn(const std::wstring& path) {
  const DWORD attributes = FileAttrs(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttrs(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  return DeleteFileAt(path);
}

// The earlier file back in its place, over whatever the installation put there.
bool PutBack(const std::wstring& kept, const std::wstring& path) {
  if (!Present(kept)) return true;
  const DWORD attributes = FileAttrs(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttrs(path, FILE_ATTRIBUTE_NORMAL);
  return MoveFileAt(kept, path, true);
}

ServiceSetup SetupOf(const RecordItem& item) {
  ServiceSetup setup;
  setup.program = Wide(item.name);
  setup.start_type = static_cast<uint32_t>(item.size);
  setup.account.assign(reinterpret_cast<const wchar_t*>(item.previous.data()), item.previous.size() / sizeof(wchar_t));
  setup.running = item.crc == 1;
  return setup;
}

std::wstring Done(bool done) { return done ? L"" : L" (failed)"; }

// Undoes one item; the log line says what, or nothing for an item with nothing to undo.
std::wstring UndoItem(const RecordItem& item) {
  const std::wstring path = Wide(item.path);
  switch (item.kind) {
    case RecordItemKind::kDestination:
    case RecordItemKind::kFolder:
    case RecordItemKind::kProgramGroup:
      if (!item.created || !FolderIsPresent(path)) return {};
      return L"folder " + path + (RemoveFolder(path) ? L" removed" : L" kept: it is not empty");
    case RecordItemKind::kFile: {
      const std::wstring temporary = Wide(item.name);
      const bool staged = Present(temporary);
      if (staged) DeleteOwn(temporary);
      if (item.created && Present(path)) return L"file " + path + L" deleted" + Done(DeleteOwn(path));
      return staged ? L"file " + temporary + L" deleted" : L"";
    }
    case RecordItemKind::kShortcut:
    case RecordItemKind::kUninstaller:
      if (!item.created || !Present(path)) return {};
      return L"file " + path + L" deleted" + Done(DeleteOwn(path));
    case RecordItemKind::kBackup:
      if (!Present(Wide(item.name))) return {};
      return L"file " + path + L" put back" + Done(PutBack(Wide(item.name), path));
    case RecordItemKind::kKey:
      if (!item.created) return {};
      DeleteKeyTree(RootKeyOf(item.root), ToAnsi(path));
      return L"key " + path + L" deleted";
    case RecordItemKind::kValue:
      RestoreValue(item);
      return L"value " + path + L"\\" + Wide(item.name) + (item.had_previous ? L" given back" : L" deleted");
    case RecordItemKind::kService:
      if (!item.created || !ServiceImagePathOf(ToAnsi(path))) return {};
      StopServiceAndWait(ToAnsi(path), kServiceStopWait);
      return L"service " + path + L" deleted" + Done(DeleteServiceByName(ToAnsi(path)));
    case RecordItemKind::kServiceState: {
      const ServiceSetup setup = SetupOf(item);
      const bool restored = RestoreServiceSetup(ToAnsi(path), setup);
      const bool started = !setup.running || StartServiceByName(ToAnsi(path));
      return L"service " + path + L" given back its configuration" + (setup.running ? L" and started" : L"") +
             Done(restored && started);
    }
    case RecordItemKind::kAccount:
      if (!item.created || !OptionalEntries().NetUserDel) return {};
      return L"account " + path + L" deleted" + Done(OptionalEntries().NetUserDel(nullptr, path.c_str()) == 0);
    case RecordItemKind::kRun:
      break;
  }
  return {};
}

std::span<const RecordItem> LastRun(const InstallRecord& record) {
  return std::span<const RecordItem>(record.items).subspan(LastRunStart(record));
}

}  // namespace

void RestoreValue(const RecordItem& item) {
  RegistryKey key;
  if (RegOpenKeyExW(RootKeyOf(item.root), Wide(item.path).c_str(), 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
    return;
  const std::wstring name = Wide(item.name);
  if (item.had_previous)
    RegSetValueExW(key.get(), name.c_str(), 0, item.previous_type, item.previous.data(),
                   static_cast<DWORD>(item.previous.size()));
  else
    RegDeleteValueW(key.get(), name.c_str());
}

void UndoItems(std::span<const RecordItem> items, const LogFunction& log, const UndoProgress& progress) {
  for (size_t done = 0; done < items.size(); ++done) {
    const std::wstring what = UndoItem(items[items.size() - 1 - done]);
    if (!what.empty()) LogLine(log, L"Undo: " + what);
    if (progress) progress(done + 1, items.size());
  }
}

void DropBackups(std::span<const RecordItem> items, const LogFunction& log) {
  for (const RecordItem& item : items) {
    const std::wstring kept = Wide(item.name);
    if (item.kind != RecordItemKind::kBackup || !Present(kept)) continue;
    if (!DeleteOwn(kept)) LogLine(log, L"The earlier file kept at " + kept + L" could not be deleted");
  }
}

bool UndoLastRun(const std::string& exe, const LogFunction& log, const UndoProgress& progress) {
  const StoredRecord stored = ReadInstallRecord(exe);
  if (stored.state != RecordState::kValid) {
    LogLine(log, L"Undo: not possible, the installation record " +
                     (stored.state == RecordState::kMissing ? std::wstring(L"is missing") : stored.problem));
    return false;
  }
  const size_t first = LastRunStart(stored.record);
  UndoItems(LastRun(stored.record), log, progress);
  const bool was_sealed = first < stored.record.items.size() && stored.record.items[first].created;
  if (!ForgetItems(exe, static_cast<uint32_t>(first), was_sealed)) {
    LogLine(log, L"Undo: the installation record could not be set back");
    return false;
  }
  return true;
}

bool FinishEarlierRun(const std::string& exe, const LogFunction& log) {
  const StoredRecord stored = ReadInstallRecord(exe);
  if (stored.state != RecordState::kValid) return false;
  if (EndsUnfinished(stored.record)) {
    LogLine(log, L"An earlier installation of " + FromAnsi(exe) + L" did not end; undoing it");
    UndoLastRun(exe, log);
    return true;
  }
  if (stored.record.sealed) DropBackups(LastRun(stored.record), log);
  return false;
}

}  // namespace quill
