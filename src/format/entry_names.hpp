// Whether an entry's names keep its file inside the destination folder and removable.
#pragma once

#include <string>
#include <string_view>

#include "format/records.hpp"

namespace quill {

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 or LPT1 to LPT9 in any letter case, alone
// or before an extension ("nul.txt", "Com1.log.gz"): names Windows opens as devices, and
// which, made through a "\\?\" path, leave a file that the shell cannot delete.
bool IsWindowsDeviceName(std::u16string_view name);

// What keeps `name` from being one file or folder name that Windows stores as it is and
// opens no device with.
enum class NameFault { kNone, kEmpty, kDots, kCharacter, kTrailingDotOrBlank, kDevice };
NameFault PlainNameFault(std::u16string_view name);

// Empty when the entry's file stays inside the destination folder and can be deleted again:
// FileName is a plain name (not empty, no "\", "/" or ":", not "." or "..") and every step
// of SubFolder is one too (or empty); SubFolder, when not empty, starts with "\"; and no
// name is a device name or ends in a dot or a blank, which Windows drops ("..." and ". ."
// climb a folder up). Otherwise says what is wrong.
std::u16string EntryNameProblem(const PackageEntry& entry);

}  // namespace quill
