// Hooks into the Windows shell: AutoPlay handler entries, COM server registration through
// the system's registration tool, and shortcut files. None of them returns a result.
#pragma once

#include <windows.h>

#include <string>

#include "system/failure.hpp"

namespace quill {

// The shell link object could not be created; the shortcut was not written.
class ShellLinkError : public Failure {
 public:
  explicit ShellLinkError(HRESULT code);
  HRESULT code() const { return code_; }

 private:
  HRESULT code_;
};

// Writes the handler entries of the product (its title without blanks names them) for
// one event. mtp false: a handler started through a command under HKEY_CLASSES_ROOT;
// mtp true: a media-device handler started through the shell's own launcher. All texts
// 8-bit. Raises RegistryError; the writes after a failed one are not made.
void RegisterAutoPlayHandler(const std::string& title, const std::string& program,
                             const std::string& action, const std::string& provider,
                             const std::string& eventName, bool mtp);
// Removes what RegisterAutoPlayHandler wrote, except the event key; never fails.
void UnregisterAutoPlayHandler(const std::string& title, const std::string& eventName, bool mtp);

// The registration tool's command line: "<Windows>\system32/REGSVR32.EXE" /s [/u] "<library>".
std::wstring ComServerCommandLine(const std::wstring& library, bool unregister);
// Run the tool silently and wait for it without a time limit. A tool that cannot be
// started, or a library path that would not stay one quoted argument, is skipped.
void RegisterComServer(const std::wstring& library);
void UnregisterComServer(const std::wstring& library);

// Creates or overwrites a shortcut; the link file's folder must exist. Raises
// ShellLinkError when the shell link object cannot be created; later failures leave the
// shortcut unwritten without a word.
void CreateShellLink(const std::wstring& target, const std::wstring& arguments,
                     const std::wstring& description, const std::wstring& workingFolder,
                     const std::wstring& linkFile);

}  // namespace quill
