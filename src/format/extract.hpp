// Writing one package entry to its file: the extraction core shared by the install engine
// and quillpack extract. What depends on the platform stays with the caller: where the
// file goes and whether its folder can be made, whether an existing file may be replaced
// (and clearing its attributes so that it can be), and the attributes set afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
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

// Called after each block written that is not its entry's last. The engine reports its
// progress and lets its owner hold it here, so nothing is written while it is held.
using BlockWritten = std::function<void()>;

// One entry's decoded pieces, as BlockChainReader::Next gives them: the reader itself, or
// the engine's decoding thread ahead of it. piece() holds until the next call to Next.
class PieceSource {
 public:
  using Step = BlockChainReader::Step;
  virtual Step Next() = 0;
  virtual std::span<const uint8_t> piece() const = 0;
  virtual bool piece_is_last() const = 0;
  virtual std::u16string_view status() const = 0;

 protected:
  ~PieceSource() = default;
};

// Called when the file cannot be created; true when it has made an existing file at the
// path replaceable, and the creation is to be tried once more.
using MakeReplaceable = std::function<bool()>;

// Creates (or empties) the file at `path`, writes the pieces of `source` to it and closes
// it on every path. A file that was created stays on disk whatever happens afterwards,
// empty or partly written.
EntryExtraction WriteEntryFile(PieceSource& source, std::u16string_view path, const BlockWritten& block_written = {},
                               const MakeReplaceable& make_replaceable = {});

// WriteEntryFile of the entry's block chain, read from `package` through `reader`; the
// chain is positioned once the file has been created, with the package file standing just
// past each block when `block_written` runs.
EntryExtraction ExtractEntryData(BlockChainReader& reader, LargeFile& package, const PackageHeader& header,
                                 int64_t package_start, const PackageEntry& entry, std::u16string_view path,
                                 const BlockWritten& block_written = {},
                                 const MakeReplaceable& make_replaceable = {});

}  // namespace quill
