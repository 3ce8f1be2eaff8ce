// quillpack: writes, lists, verifies and extracts setup executables.
#include <iostream>
#include <string>
#include <vector>

#include "quillpack/cli.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "format/utf.hpp"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // The ANSI argv loses characters outside the code page; take the UTF-16 command line.
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) {
    const std::wstring arg(wide[i]);
    args.push_back(quill::Utf16ToUtf8(std::u16string(arg.begin(), arg.end())));
  }
  LocalFree(wide);
#else
  args.assign(argv + 1, argv + argc);
#endif
  return quill::RunQuillpack(args, std::cout, std::cerr);
}
