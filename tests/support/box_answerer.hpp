// Answers the message boxes of the running test program as a user would: a thread of its
// own finds each box with the given title, reads its text and presses a button.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quill::test {

class BoxAnswerer {
 public:
  // `button`: the control id to press (IDOK, IDYES, IDNO ...).
  BoxAnswerer(std::wstring title, int button) : title_(std::move(title)), button_(button) {
    worker_ = std::thread([this] { Run(); });
  }
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;
  ~BoxAnswerer() {
    stop_ = true;
    worker_.join();
  }

  // The texts of the boxes answered so far, in order.
  std::vector<std::wstring> texts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  HWND FindBox() const {
    for (HWND box = nullptr; (box = FindWindowExW(nullptr, box, L"#32770", title_.c_str()));) {
      DWORD process = 0;
      GetWindowThreadProcessId(box, &process);
      if (process == GetCurrentProcessId() && IsWindowVisible(box)) return box;
    }
    return nullptr;
  }

  void Run() {
    while (!stop_) {
      const HWND box = FindBox();
      if (!box) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      wchar_t text[1024] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 1024);  // the box's message text
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(text);
      }
      PostMessageW(GetDlgItem(box, button_), BM_CLICK, 0, 0);
      // One answer per box: wait until it has gone.
      while (!stop_ && IsWindow(box)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::wstring title_;
  int button_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::wstring> texts_;
  std::thread worker_;
};

}  // namespace quill::test
