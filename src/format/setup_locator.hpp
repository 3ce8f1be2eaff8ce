// Finding the setup records and the licence text at the end of a setup executable.
// The same code serves the setup program's start-up and quillpack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/large_file.hpp"
#include "format/records.hpp"

namespace quill {

inline constexpr int64_t kNotPortableExecutable = -1;
// A licence text longer than this is taken for damaged positions and read as none.
inline constexpr int64_t kMaxLicenceSize = 1 << 20;

// Offset of the certificate table named in the PE32 header (data directory 4): 0 when
// the file carries none, -1 when it is not a PE file (or is too short to tell).
int64_t GetSignatureOffset(LargeFile& file);
int64_t GetSignatureOffset(std::u16string_view path);

inline constexpr std::u16string_view kCannotOpenSetupMessage = u"Unable to find Setup Files in ";
inline constexpr std::u16string_view kCannotReadSetupMessage = u"Unable to read from setup file!";
inline constexpr std::u16string_view kIncompleteSetupMessage =
    u"This setup file was not downloaded completely.\nTry downloading the file again.";

struct SetupData {
  SetupRecord setup;           // the last record; its HasLicense is cleared when the
                               // licence cannot be positioned
  BundleRecord bundle;         // valid when has_bundle
  bool has_bundle = false;
  std::string licence;         // 8-bit text up to its first zero byte
  int64_t signature_length = 0;  // bytes from the end of the appended data to the file's end
  int padding = 0;             // alignment bytes between the record and the signature
  int64_t record_offset = 0;   // file offset of `setup`
};

struct LocateResult {
  bool ok = false;
  SetupData data;
  std::u16string message;  // the failure's text, empty on success
};

// Reads the records of the setup executable open in `file` (its size, its signature
// offset and the padding search 0..7) and the licence when HasLicense is set. Sizes and
// offsets from the file are checked before use: a licence that would lie outside the
// file, have a negative length or exceed kMaxLicenceSize reads as none (HasLicense cleared).
LocateResult LocateSetupData(LargeFile& file);
// Opens `path` first; failing that, the message names the path.
LocateResult LocateSetupData(std::u16string_view path);

}  // namespace quill
