// TEMPORARY PLACEHOLDER, to be deleted when the real install engine is merged.
//
// Implements the engine interface just far enough for the wizard to link and be clicked
// through: OpenPackage succeeds without opening anything, and the thread only walks the
// progress bar from 0 to 100 through the owner's calls, passing the gate between steps and
// stopping on a termination request, then reports success. It extracts and installs
// nothing.
#include <process.h>

#include <functional>

#include "engine/install_engine.hpp"

namespace quill {

namespace {
using EngineCall = std::function<void()>;

// Sends one call to the owner's window thread and waits for it to run.
void CallOwner(HWND window, const EngineCall& call) {
  SendMessageW(window, kEngineCallMessage, 0, reinterpret_cast<LPARAM>(&call));
}
}  // namespace

LRESULT RunEngineCall(LPARAM call) {
  (*reinterpret_cast<const EngineCall*>(call))();
  return 0;
}

EngineControl::EngineControl() : gate_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}
void EngineControl::Hold() { ResetEvent(gate_.get()); }
void EngineControl::Release() { SetEvent(gate_.get()); }
void EngineControl::Terminate() {
  terminate_ = true;
  Release();
}
bool EngineControl::Ended() const { return !thread_ || WaitForSingleObject(thread_.get(), 0) == WAIT_OBJECT_0; }
void EngineControl::WaitForEnd() const {
  if (!thread_) return;
  HANDLE thread = thread_.get();
  // Sent messages are delivered during the wait, so an engine call in flight completes.
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}
void EngineControl::PassGate() const { WaitForSingleObject(gate_.get(), INFINITE); }

tinstallengine::tinstallengine(const SetupRecord& record, EngineOwner& owner, HWND owner_window)
    : record_(record), owner_(owner), owner_window_(owner_window), control_(std::make_shared<EngineControl>()) {}
tinstallengine::~tinstallengine() = default;

bool tinstallengine::OpenPackage() { return OpenPackage(L""); }
bool tinstallengine::OpenPackage(const std::wstring&) {
  status_ = L"Extracted";
  return true;
}

std::shared_ptr<EngineControl> tinstallengine::Start(std::unique_ptr<tinstallengine> engine) {
  std::shared_ptr<EngineControl> control = engine->control_;
  const uintptr_t thread = _beginthreadex(nullptr, 0, ThreadMain, engine.get(), CREATE_SUSPENDED, nullptr);
  if (!thread) return nullptr;
  control->thread_.reset(reinterpret_cast<HANDLE>(thread));
  engine.release();  // the thread's from here on
  ResumeThread(control->thread_.get());
  return control;
}

unsigned __stdcall tinstallengine::ThreadMain(void* engine) {
  std::unique_ptr<tinstallengine> self(static_cast<tinstallengine*>(engine));
  self->Execute();
  return 0;
}

void tinstallengine::Execute() {
  for (int progress = 0; progress <= 100; progress += 5) {
    control_->PassGate();
    if (control_->TerminationRequested()) return;
    Pause(150);
    ShowProgress(progress);
  }
  ReportResult();
}

bool tinstallengine::ExtractEntry(size_t) { return true; }

void tinstallengine::ShowProgress(int progress) {
  progress_ = progress;
  CallOwner(owner_window_, [this] { owner_.ShowProgress(progress_); });
}

void tinstallengine::ReportResult() {
  CallOwner(owner_window_, [this] { owner_.ReportResult(failed_, status_); });
}

void tinstallengine::Pause(DWORD milliseconds) const {
  if (pause_) {
    pause_(milliseconds);
  } else {
    Sleep(milliseconds);
  }
}

}  // namespace quill
