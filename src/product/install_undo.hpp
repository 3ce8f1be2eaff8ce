// Undoing an installation that did not end, from its record: each item names what the
// installation was about to do, so going through them newest first puts the machine back
// as it was, whether the installation failed, was cancelled or was killed half way.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "product/install_record.hpp"
#include "system/setup_log.hpp"

namespace quill {

// Called after each item undone: how many of how many.
using UndoProgress = std::function<void(size_t done, size_t total)>;

// Puts back what `items` changed, newest first: a file put in place goes or gets the earlier
// one back, temporary files and made folders go, registry values get their earlier data and
// made keys go, made services and accounts go, changed services get their configuration and
// running state back. One log line per step.
// Returns how many steps failed.
size_t UndoItems(std::span<const RecordItem> items, const LogFunction& log, const UndoProgress& progress = {});

// The installation has ended: the earlier files that `items` kept go.
void DropBackups(std::span<const RecordItem> items, const LogFunction& log);

// Undoes the product's last installation and takes it out of the record, which is then as
// it was before that installation began. False when the record could not be read or set
// back; `failed` receives how many steps failed.
bool UndoLastRun(const std::string& exe, const LogFunction& log, const UndoProgress& progress = {},
                 size_t* failed = nullptr);

// What a killed setup program left of the product's last installation is finished: an
// installation that did not end is undone, the earlier files that one which ended kept are
// deleted.
struct EarlierRun {
  bool undone = false;  // there was an installation that had not ended
  size_t failed = 0;    // steps of its undo that failed
};
EarlierRun FinishEarlierRun(const std::string& exe, const LogFunction& log);

// A registry value of the record gets its earlier data back, or goes when it had none; false
// when the registry refused.
bool RestoreValue(const RecordItem& item);

}  // namespace quill
