// The installation record: what one installation of the product created or changed, item
// by item, in the order it happened. The install writes each item before the action it
// describes, so that after a crash the record still names everything that may exist; the
// removal deletes only what the record owns, and gives changed values their data back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quill {

enum class RecordItemKind : uint8_t {
  kDestination = 1,  // the installed folder: path, identity, created (this installation made it)
  kFolder,           // a folder this installation created: path
  kFile,             // a file it wrote: path, size, crc, created (false: it replaced one), name
                     // (the temporary name it is written under before it is put in place)
  kKey,              // a registry key it created: root, path
  kValue,            // a registry value it set in a key it did not create: root, path, name, previous
  kService,          // a service it created: name, path (its program)
  kAccount,          // a local account it created: name
  kShortcut,         // a shortcut file it wrote: path, created
  kProgramGroup,     // a folder of the Start menu it created: path
  kUninstaller,      // the uninstaller copy: path, created
  kRun,              // one installation begins: created (the record was sealed before it)
  kBackup,           // a file about to be replaced: path, name (where it is kept until the end)
  kServiceState,     // a service about to be stopped and changed: path (its name), name (its
                     // program), size (start type), crc (1: it was running), previous (account)
};

enum class RegistryRoot : uint8_t { kNone, kLocalMachine, kCurrentUser, kClassesRoot };

// A folder's identity on its volume, as GetFileInformationByHandle gives it.
struct VolumeIdentity {
  uint32_t volume = 0;
  uint32_t high = 0;
  uint32_t low = 0;
  bool operator==(const VolumeIdentity&) const = default;
};

struct RecordItem {
  RecordItemKind kind = RecordItemKind::kFile;
  bool created = false;
  RegistryRoot root = RegistryRoot::kNone;
  std::u16string path;  // a full path; a key path below `root`; a service or account name
  std::u16string name;  // a value's name; a service's program
  uint64_t size = 0;
  uint32_t crc = 0;
  VolumeIdentity identity;
  // A value's data before the installation set it, when it had one.
  bool had_previous = false;
  uint32_t previous_type = 0;
  std::vector<uint8_t> previous;

  bool operator==(const RecordItem&) const = default;
};

// An item's stored bytes, and back. Decoding refuses bytes that are not exactly one item.
std::vector<uint8_t> EncodeRecordItem(const RecordItem& item);
std::optional<RecordItem> DecodeRecordItem(std::span<const uint8_t> bytes);

// Each stored item carries a check that covers its number, its bytes and the check of the
// item before it, so a changed, missing, reordered or moved item breaks the chain.
uint32_t ChainCheck(uint32_t previous, uint32_t number, std::span<const uint8_t> bytes);

// What a stored record holds once read and checked.
struct InstallRecord {
  std::vector<RecordItem> items;
  bool sealed = false;  // the installation reached its end
};

// The stored form of one item: its bytes followed by the chain check, little-endian.
std::vector<uint8_t> StoredItem(const RecordItem& item, uint32_t previous_check, uint32_t number,
                                uint32_t& check);
// Reads stored item `number` after `previous_check`; empty when the bytes or the check are wrong.
std::optional<RecordItem> ReadStoredItem(std::span<const uint8_t> stored, uint32_t previous_check, uint32_t number,
                                         uint32_t& check);

// The seal: the number of items and the last item's check.
std::vector<uint8_t> SealBytes(uint32_t count, uint32_t last_check);
bool SealMatches(std::span<const uint8_t> seal, uint32_t count, uint32_t last_check);

}  // namespace quill
