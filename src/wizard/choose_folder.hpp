// What the destination page's "Change..." button does, over the wizard's plain data.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "wizard/choosedir.hpp"
#include "wizard/startup.hpp"

namespace quill {

// Moves the chooser's tree to BaseFolder and shows the chooser modally over `owner`. After
// OK, BaseFolder becomes the chosen folder and the result is the new destination text: the
// chosen folder without its trailing backslash followed by `install_folder` (a relative
// folder that begins with a backslash). After Cancel: nothing, and BaseFolder stays.
std::optional<std::wstring> ChooseFolder(Tdir& dir, HWND owner, std::wstring& BaseFolder,
                                         std::wstring_view install_folder);

// The record the destination page names: the sister product's when its radio button is
// checked, the setup record's otherwise.
const SetupRecord& ChosenRecord(const WizardState& state, bool bundle_chosen);

// ChooseFolder for the wizard's state, with the chosen record's install folder, so that the
// sister product keeps its own folder after a choice as it does on the welcome page's Next.
std::optional<std::wstring> ChooseDestination(Tdir& dir, HWND owner, WizardState& state, bool bundle_chosen);

}  // namespace quill
