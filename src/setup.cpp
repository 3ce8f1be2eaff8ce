// The setup program: installs the product it carries, or with "-ui NAME" removes it.
#include <windows.h>

#include "wizard/startup.hpp"

namespace {
constexpr wchar_t kApplicationTitle[] = L"Quillset";
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const quill::WizardState state = quill::RunStartup();
  if (state.StartupFailed) {
    MessageBoxW(nullptr, state.message.c_str(), kApplicationTitle, MB_OK | MB_ICONERROR);
    return 1;
  }
  return 0;
}
