// Where things are: the six shell folders the installation writes into, and the
// running program's own path and arguments. Results carry no trailing backslash,
// except the fixed Program Files default below Windows 2000, which ends in one.
#pragma once

#include <string>

namespace quill {

std::wstring GetDesktopFolder();
std::wstring GetAppDataFolder();
std::wstring GetWindowsFolder();
std::wstring GetProgramFilesFolder();
std::wstring GetStartMenuFolder();
std::wstring GetProgramsFolder();

// 0: full path of the running executable; n >= 1: the n-th command-line argument;
// empty when there is no such argument.
std::wstring GetParamW(int index);

// The 8-bit command-line splitting used below Windows 2000, on a given command line.
std::string AnsiCommandLineArgument(const std::string& commandLine, int index);

}  // namespace quill
