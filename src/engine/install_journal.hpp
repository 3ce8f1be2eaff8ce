// The engine's side of the installation record: the folders it makes, the files it writes
// and what the install steps create are recorded here, each before it is made.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "product/install_record.hpp"
#include "product/record_store.hpp"

namespace quill {

class InstallJournal {
 public:
  // Opens the product's record; raises RegistryError when it cannot be written.
  void Open(const std::string& exe);
  bool IsOpen() const { return journal_.IsOpen(); }
  void Close() { journal_.Close(); }
  // Records and makes the destination's missing folders, then records the destination with
  // its identity and whether this installation made it.
  void PrepareDestination(const std::wstring& destination);
  // Records and makes the missing folders of `folder`, outermost first, as `kind` items;
  // returns the outermost one it made, or nothing.
  std::wstring PrepareFolder(const std::wstring& folder, RecordItemKind kind = RecordItemKind::kFolder);
  // Marks where this installation begins in the record: what an undo takes back.
  void BeginRun();
  // Records a file about to be written in `folder`, made ready by PrepareFolder, and returns
  // where to write it: `file` itself, or a temporary name beside it when it replaces a file
  // (`replaces`).
  std::wstring RecordFile(const std::wstring& folder, const std::wstring& file, uint64_t size, uint32_t crc,
                          bool& replaces);
  // Moves the file at `path` aside, where it is kept until the installation ends (or its undo
  // puts it back), recording it first. False when it cannot be moved.
  bool KeepEarlier(const std::wstring& path);
  // Records a file of another kind (shortcut, uninstaller) about to be written at `path`; an
  // earlier file there is kept aside. Raises Failure when it cannot be.
  void RecordPath(RecordItemKind kind, const std::wstring& path);
  // Records the configuration and running state of an existing service about to be stopped
  // or changed, once per installation.
  void RecordServiceState(const std::string& name);
  // The earlier files kept aside, to delete once the installation has ended.
  const std::vector<std::wstring>& kept() const { return kept_; }
  // Records a service or an account about to be created.
  void RecordName(RecordItemKind kind, const std::string& name, const std::wstring& program = {},
                  bool created = true);
  void Seal();

  RecordJournal& journal() { return journal_; }

 private:
  void Append(const RecordItem& item);

  RecordJournal journal_;
  // Folders known to exist, and those this installation made, in upper case: one entry per
  // folder of the product, looked up once per file. A hash table would add kilobytes to the
  // setup program for no time that shows beside the file's own writing.
  std::vector<std::wstring> present_;
  std::vector<std::wstring> created_;
  std::vector<std::wstring> kept_;
  std::vector<std::string> services_;
};

// The suffixes of the files written before they are put in place, and of the files they
// replace, kept until the installation ends.
inline constexpr wchar_t kNewFileSuffix[] = L".~qsnew";
inline constexpr wchar_t kKeptFileSuffix[] = L".~qsold";

// While it lives, the registry writers record in `journal` what they create and change.
class RecordedRegistryWrites {
 public:
  explicit RecordedRegistryWrites(InstallJournal* journal);
  ~RecordedRegistryWrites();
  RecordedRegistryWrites(const RecordedRegistryWrites&) = delete;
  RecordedRegistryWrites& operator=(const RecordedRegistryWrites&) = delete;
};

}  // namespace quill
