// Starting other programs and opening addresses through the shell. Neither call waits
// for what it starts, and neither reports a failure.
#pragma once

#include <windows.h>

#include <string>

namespace quill {

// Opens an address or a document with the shell's "open" verb.
void OpenLink(HWND owner, const std::string& target);

// Starts a program with its default verb, ownerless; empty parameters pass none.
void RunProgram(const std::wstring& program, const std::wstring& parameters);

}  // namespace quill
