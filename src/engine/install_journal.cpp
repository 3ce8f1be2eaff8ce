#include "engine/install_journal.hpp"

#include <algorithm>
#include <vector>

#include "product/folder_access.hpp"
#include "product/folder_guard.hpp"
#include "system/path_text.hpp"
#include "system/paths.hpp"
#include "system/platform.hpp"
#include "system/registry.hpp"
#include "system/services.hpp"
#include "system/text.hpp"

namespace quill {
namespace {

std::wstring Key(std::wstring_view folder) { return UpperW(ExcludeBackslash(folder)); }

bool MakeFolder(const std::wstring& folder) {
  return IsWindows2000OrLater() ? CreateDirectoryW(LongPathForm(folder).c_str(), nullptr) != FALSE
                                : CreateDirectoryA(ToAnsi(folder).c_str(), nullptr) != FALSE;
}

bool Has(const std::vector<std::wstring>& folders, const std::wstring& folder) {
  return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

void Add(std::vector<std::wstring>& folders, const std::wstring& folder) {
  if (!Has(folders, folder)) folders.push_back(folder);
}

}  // namespace

void InstallJournal::Open(const std::string& exe) {
  if (!journal_.Open(exe)) throw RegistryError("Failed to create key " + std::string(kRecordsKey) + exe);
}

void InstallJournal::Append(const RecordItem& item) {
  if (!journal_.Append(item)) throw RegistryError("Failed to set data for the installation record of " + journal_.exe());
}

void InstallJournal::PrepareDestination(const std::wstring& destination) {
  const std::wstring folder = ExcludeBackslash(destination);
  const bool existed = FolderIsPresent(folder);
  const std::wstring outermost = PrepareFolder(folder);
  // The services and the shell extension run the product's programs with more rights than a
  // user has: outside the Program Files folders, whose access list sees to that, a folder
  // made here gets theirs.
  if (!outermost.empty() && !InProgramFiles(outermost)) SecureCreatedFolder(outermost);
  RecordItem item;
  item.kind = RecordItemKind::kDestination;
  item.path = ToU16(folder);
  item.created = !existed && FolderIsPresent(folder);
  if (const std::optional<FileIdentity> identity = SystemDiskQueries().identity(folder))
    item.identity = {identity->volume, identity->high, identity->low};
  Append(item);
}

std::wstring InstallJournal::PrepareFolder(const std::wstring& folder, RecordItemKind kind) {
  std::vector<std::wstring> missing;
  for (std::wstring part = ExcludeBackslash(folder); !part.empty(); part = ExcludeBackslash(ExtractFolder(part))) {
    if (Has(present_, Key(part)) || FolderIsPresent(part) || IsRootPath(part)) break;
    missing.push_back(part);
  }
  Add(present_, Key(folder));
  for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
    RecordItem item;
    item.kind = kind;
    item.path = ToU16(*part);
    item.created = true;
    Append(item);
    // A folder that cannot be made shows when its first file cannot be created.
    if (MakeFolder(*part)) Add(created_, Key(*part));
    Add(present_, Key(*part));
  }
  return missing.empty() || !Has(created_, Key(missing.back())) ? std::wstring() : missing.back();
}

void InstallJournal::BeginRun() {
  if (!journal_.BeginRun()) throw RegistryError("Failed to set data for the installation record of " + journal_.exe());
}

std::wstring InstallJournal::RecordFile(const std::wstring& folder, const std::wstring& file, uint64_t size,
                                        uint32_t crc, bool& replaces) {
  // In a folder this installation made, every file and name is new; elsewhere one may be
  // replaced, and a name may be taken.
  const bool new_folder = Has(created_, Key(folder));
  RecordItem item;
  item.kind = RecordItemKind::kFile;
  item.path = ToU16(file);
  item.size = size;
  item.crc = crc;
  replaces = !new_folder && FileIsPresent(file);
  item.created = !replaces;
  // A file that replaces one is written beside it, and put in its place once every file is
  // written and checked; a new one is written in place, where the undo deletes it.
  const std::wstring written = replaces ? FreeNameBeside(file, kNewFileSuffix) : file;
  if (replaces) item.name = ToU16(written);
  Append(item);
  return written;
}

bool InstallJournal::KeepEarlier(const std::wstring& path) {
  const std::wstring kept = FreeNameBeside(path, kKeptFileSuffix);
  RecordItem item;
  item.kind = RecordItemKind::kBackup;
  item.path = ToU16(path);
  item.name = ToU16(kept);
  Append(item);
  if (!MoveFileAt(path, kept, false)) return false;
  kept_.push_back(kept);
  return true;
}

void InstallJournal::RecordPath(RecordItemKind kind, const std::wstring& path) {
  const DWORD attributes = FileAttrs(path);
  const bool present = attributes != INVALID_FILE_ATTRIBUTES;
  if (present && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && !KeepEarlier(path))
    throw Failure(ToAnsi(path) + " could not be kept aside to be replaced");
  RecordItem item;
  item.kind = kind;
  item.path = ToU16(path);
  item.created = !present;
  Append(item);
}

void InstallJournal::RecordServiceState(const std::string& name) {
  if (std::find(services_.begin(), services_.end(), name) != services_.end()) return;
  const std::optional<ServiceSetup> setup = ServiceSetupOf(name);
  if (!setup) return;
  services_.push_back(name);
  RecordItem item;
  item.kind = RecordItemKind::kServiceState;
  item.path = ToU16(FromAnsi(name));
  item.name = ToU16(setup->program);
  item.size = setup->start_type;
  item.crc = setup->running ? 1 : 0;
  const auto* account = reinterpret_cast<const uint8_t*>(setup->account.data());
  item.previous.assign(account, account + setup->account.size() * sizeof(wchar_t));
  Append(item);
}


void InstallJournal::RecordName(RecordItemKind kind, const std::string& name, const std::wstring& program,
                                bool created) {
  RecordItem item;
  item.kind = kind;
  item.path = ToU16(FromAnsi(name));
  item.name = ToU16(program);
  item.created = created;
  Append(item);
}

void InstallJournal::Seal() {
  if (!journal_.Seal()) throw RegistryError("Failed to set data for the installation record of " + journal_.exe());
}

RecordedRegistryWrites::RecordedRegistryWrites(InstallJournal* journal) {
  if (journal && journal->IsOpen()) WatchRegistryWritesWith(&journal->journal());
}

RecordedRegistryWrites::~RecordedRegistryWrites() { WatchRegistryWritesWith(nullptr); }

}  // namespace quill
