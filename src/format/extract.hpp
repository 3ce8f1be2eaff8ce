// Writing one package entry to its file: the extraction core shared by the install engine
// and quillpack extract. What depends on the platform stays with the caller: where the
// file goes and whether its folder can be made, whether an existing file may be replaced
// (and clearing its attributes so that it can be), and the attributes set afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "format/large_file.hpp"
#include "format/package.hpp"
#include "format/records.hpp"

namespace quill {

// Status texts of the steps around the block chain (package.hpp has the chain's own).
inline constexpr std::u16string_view kCannotCreateFolderStatus = u"Unable to create destination directory for file!";
inline constexpr std::u16string_view kFileExistsStatus = u"File already exists";
inline constexpr std::u16string_view kWriteFailedStatus =
    u"Error writing to file.  File may be in use by another program.";
// "Unable to create file (" + path + ")".
std::u16string CannotCreateFileStatus(std::u16string_view path);

enum class ExtractOutcome {
  kExtracted,
  kCannotCreate,  // the output file could not be created
  kChainFailed,   // positioning, a damaged block, a short read or an enciphered package
  kWriteFailed,
};

struct EntryExtraction {
  ExtractOutcome outcome = ExtractOutcome::kCannotCreate;
  std::u16string status;  // "Extracted" or why not, in the installer's words
  bool ok() const { return outcome == ExtractOutcome::kExtracted; }
};

// Called after each block written that is not its entry's last, with the package file
// standing just past that block. The engine reports its progress and lets its owner hold
// it here, so nothing is written while it is held.
using BlockWritten = std::function<void()>;

// Creates (or empties) the file at `path`, writes the decoded pieces of the entry's block
// chain to it, read from `package` through `reader`, and closes it on every path. A file
// that was created stays on disk whatever happens afterwards, empty or partly written.
EntryExtraction ExtractEntryData(BlockChainReader& reader, LargeFile& package, const PackageHeader& header,
                                 int64_t package_start, const PackageEntry& entry, std::u16string_view path,
                                 const BlockWritten& block_written = {});

}  // namespace quill
