// A lock between the program's threads, on a Win32 critical section. The setup program is
// built without a threads library, so std::mutex is not there; this one has lock() and
// unlock(), so std::lock_guard takes it.
#pragma once

#include <windows.h>

namespace quill {

class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&section_); }
  ~CriticalSection() { DeleteCriticalSection(&section_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void lock() { EnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }
  // For the system's waits that leave and take it again (SleepConditionVariableCS).
  CRITICAL_SECTION& native() { return section_; }

 private:
  CRITICAL_SECTION section_;
};

}  // namespace quill
