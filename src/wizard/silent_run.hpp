// The unattended runs: the installation and the removal without a window. They run the
// same start-up, engine, install steps and uninstall flow as the wizard with its default
// choices; every box the wizard would show becomes a log line, and the exit code says how
// the run ended (wizard/exit_codes.hpp). Nothing waits for an answer.
#pragma once

#include "system/setup_log.hpp"
#include "wizard/command_line.hpp"

namespace quill {

// setup.exe -silent [-dir FOLDER] [-bundle] [-log FILE]. Returns when the engine has
// ended. `program` is the setup file (argument 0).
int RunSilentInstall(const std::wstring& program, const CommandLine& command, const LogFunction& log);

// quillui.exe -ui NAME -silent [-purge] [-log FILE]. The settings folder goes only with
// -purge.
int RunSilentUninstall(const CommandLine& command, const LogFunction& log);

}  // namespace quill
