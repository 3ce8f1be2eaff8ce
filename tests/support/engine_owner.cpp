#include "support/engine_owner.hpp"

namespace quill::test {

namespace {

constexpr wchar_t kClassName[] = L"QuillTestEngineOwner";

LRESULT CALLBACK OwnerProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kEngineCallMessage) {
    const auto* owner = reinterpret_cast<const TestEngineOwner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return RunEngineCall(owner ? owner->control() : nullptr, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void RegisterOwnerClass() {
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = OwnerProcedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    return RegisterClassW(&window_class) != 0;
  }();
  (void)registered;
}

void RunPendingMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

TestEngineOwner::TestEngineOwner() {
  RegisterOwnerClass();
  // Never shown: the engine only needs a window to send its calls to.
  window_ = CreateWindowExW(0, kClassName, L"quill engine owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TestEngineOwner::~TestEngineOwner() {
  if (window_) DestroyWindow(window_);
}

void TestEngineOwner::ShowProgress(int value) {
  progress.push_back(value);
  if (on_progress) on_progress(value);
}

void TestEngineOwner::ReportResult(bool failed, const std::wstring& status) { results.push_back({failed, status}); }

bool TestEngineOwner::Pump(const EngineControl& control, const std::function<bool()>& until, DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  while (!control.Ended() && !(until && until())) {
    if (GetTickCount64() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    RunPendingMessages();
  }
  return true;
}

void TestEngineOwner::PumpFor(DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  while (GetTickCount64() < deadline) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    RunPendingMessages();
  }
}

}  // namespace quill::test
