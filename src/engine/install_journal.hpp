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
  // Records and makes the destination's missing folders, then records the destination with
  // its identity and whether this installation made it.
  void PrepareDestination(const std::wstring& destination);
  // Records and makes the missing folders of `folder`, outermost first, as `kind` items;
  // returns the outermost one it made, or nothing.
  std::wstring PrepareFolder(const std::wstring& folder, RecordItemKind kind = RecordItemKind::kFolder);
  // Records a file about to be written in `folder`, made ready by PrepareFolder.
  void RecordFile(const std::wstring& folder, const std::wstring& file, uint64_t size, uint32_t crc);
  // Records a file of another kind (shortcut, uninstaller) about to be written at `path`.
  void RecordPath(RecordItemKind kind, const std::wstring& path);
  // Records a service or an account about to be created.
  void RecordName(RecordItemKind kind, const std::string& name, const std::wstring& program = {});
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
};

// While it lives, the registry writers record in `journal` what they create and change.
class RecordedRegistryWrites {
 public:
  explicit RecordedRegistryWrites(InstallJournal* journal);
  ~RecordedRegistryWrites();
  RecordedRegistryWrites(const RecordedRegistryWrites&) = delete;
  RecordedRegistryWrites& operator=(const RecordedRegistryWrites&) = delete;
};

}  // namespace quill
