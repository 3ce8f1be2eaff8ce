// Recording stand-ins for the account entries of the optional entry table, for what Wine
// cannot show (an account that already exists; what the account functions were given).
#pragma once

#include <windows.h>
#include <lm.h>

#include <string>
#include <vector>

#include "system/entry_points.hpp"

namespace quill::test {

// Clears table entries for one test and puts them back afterwards.
class EntriesCleared {
 public:
  EntriesCleared() : saved_(OptionalEntries()) {}
  ~EntriesCleared() { OptionalEntries() = saved_; }

 private:
  OptionalEntryPoints saved_;
};

// What the account calls received, recorded in place of the system's functions (Wine
// cannot show an account that already exists: its second NetUserAdd succeeds).
struct AccountCalls {
  static inline DWORD add_result = NERR_Success;
  static inline std::vector<std::wstring> added, passwords_set, joined;
  static inline std::vector<DWORD> set_levels;
  static inline DWORD set_result = NERR_Success;

  static DWORD WINAPI Add(LPCWSTR, DWORD level, LPBYTE data, LPDWORD) {
    if (level == 2) added.push_back(reinterpret_cast<USER_INFO_2*>(data)->usri2_name +
                                    std::wstring(L"|") + reinterpret_cast<USER_INFO_2*>(data)->usri2_password);
    return add_result;
  }
  static DWORD WINAPI SetInfo(LPCWSTR, LPCWSTR user, DWORD level, LPBYTE data, LPDWORD) {
    set_levels.push_back(level);
    if (level == 1003)
      passwords_set.push_back(user + std::wstring(L"|") + reinterpret_cast<USER_INFO_1003*>(data)->usri1003_password);
    return set_result;
  }
  static DWORD WINAPI Join(LPCWSTR, LPCWSTR group, DWORD, LPBYTE, DWORD) {
    joined.push_back(group);
    return NERR_Success;
  }
  static void Install(DWORD add) {
    add_result = add;
    added.clear();
    passwords_set.clear();
    joined.clear();
    set_levels.clear();
    OptionalEntries().NetUserAdd = Add;
    OptionalEntries().NetUserSetInfo = SetInfo;
    OptionalEntries().NetLocalGroupAddMembers = Join;
  }
};

}  // namespace quill::test
