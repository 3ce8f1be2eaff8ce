// The document type against Wine's registry, and the shell's change notification as a
// window registered for it receives it.
#include "engine/file_association.hpp"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <utility>

#include "engine/steps_support.hpp"

namespace quill {
namespace {

using steps::KeyExists;
using steps::ReadValue;

constexpr UINT kChangeMessage = WM_APP + 7;

// A hidden window registered for association changes; counts the notifications that reach
// its window procedure, whether sent or posted.
class AssociationWatcher {
 public:
  AssociationWatcher() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = Procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"QuillAssociationWatcher";
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"quill association watcher", 0, 0, 0, 0, 0, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    SHChangeNotifyEntry entry{nullptr, TRUE};
    registration_ = SHChangeNotifyRegister(window_, SHCNRF_ShellLevel | SHCNRF_InterruptLevel, SHCNE_ASSOCCHANGED,
                                           kChangeMessage, 1, &entry);
  }
  ~AssociationWatcher() {
    if (registration_) SHChangeNotifyDeregister(registration_);
    DestroyWindow(window_);
  }
  bool registered() const { return window_ && registration_ != 0; }
  // The notifications that arrived since the last call, after a short while for late ones.
  int Received() {
    const DWORD end = GetTickCount() + 500;
    while (GetTickCount() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(20);
    }
    return std::exchange(count_, 0);
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kChangeMessage) ++count_;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  static inline int count_ = 0;
  HWND window_ = nullptr;
  ULONG registration_ = 0;
};

struct Case {
  const char* what;
  std::string extension;
  std::string prog_id;
  std::string program;
  std::vector<std::pair<int, std::string>> slots;  // slot index, target text; caption "Caption <i>"
  bool written;
  std::string expected_program;  // below the destination
  std::string expected_caption;
};

TEST(FileAssociation, WritesTheDocumentTypeOnlyForAKnownProgram) {
  AssociationWatcher watcher;
  ASSERT_TRUE(watcher.registered());
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  ASSERT_GE(watcher.Received(), 1) << "the watcher sees a notification at all";

  const std::string exe = steps::Unique("QuillAssoc") + ".exe";
  const std::string ext = "." + steps::Unique("quillassoc");
  const std::string other_id = steps::Unique("Quill.Other");
  std::string upper_exe = exe;
  for (char& c : upper_exe) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"no extension", "", "Corvix.VXA", exe, {}, false, "", ""},
      {"no program matches", ext, "Corvix.VXA", "other.exe", {{0, "tool.exe"}}, false, "", ""},
      {"the main program", ext, "Corvix.VXA", exe, {{0, exe}}, true, exe, ""},
      {"slot 2 behind empty slots", ext, "Corvix.VXA", "viewer.exe", {{2, "viewer.exe"}}, true, "viewer.exe",
       "Caption 2"},
      {"the main program in other letter case", ext, "Corvix.VXA", upper_exe, {}, false, "", ""},
      {"a slot with arguments", ext, "Corvix.VXA", "tool.exe -safe", {{0, "tool.exe"}, {1, "tool.exe -safe"}}, true,
       "tool.exe -safe", "Caption 1"},
      {"another class name", ext, other_id, exe, {}, true, exe, ""},
  };
  const probe::ScratchFolder scratch(L"quill association");
  const std::wstring destination = scratch.path() + L"Doc Reader";  // typed without a backslash
  const std::string folder = ToAnsi(destination) + "\\";
  const std::string app_paths = "software\\microsoft\\windows\\currentversion\\app paths\\" + exe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetupRecord record = ZeroRecord<SetupRecord>();
    steps::SetText(record.ExeName, exe);
    steps::SetText(record.AssocExtension, c.extension);
    steps::SetText(record.AssocProgId, c.prog_id);
    steps::SetText(record.AssocDescription, "Quill test document");
    steps::SetText(record.AssocProgram, c.program);
    for (const auto& [slot, target] : c.slots) {
      steps::SetText(record.ShortcutTargets[slot], target);
      steps::SetText(record.ShortcutCaptions[slot], "Caption " + std::to_string(slot));
    }
    EXPECT_EQ(RegisterFileAssociation(record, destination),
              c.written ? AssociationOutcome::kRegistered
                        : c.extension.empty() ? AssociationOutcome::kNone : AssociationOutcome::kNoProgram);
    const int notifications = watcher.Received();

    if (!c.written) {
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ext));
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Corvix.VXA"));
      EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, app_paths));
      EXPECT_EQ(notifications, 0);
      continue;
    }
    const std::string program = "\"" + folder + c.expected_program + "\"";
    const std::string command = program + " \"%1\"";
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, ext, ""), c.prog_id);
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, "Corvix.VXA", ""), "Quill test document");
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, "Corvix.VXA\\DefaultIcon", ""), program);
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, "Corvix.VXA\\shell\\open\\command", ""), command);
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, "Corvix.VXA\\shell\\vxaopen", ""), "Open with " + c.expected_caption);
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, "Corvix.VXA\\shell\\vxaopen\\command", ""), command);
    if (c.prog_id != "Corvix.VXA") {
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, c.prog_id + "\\shell")) << "verbs only under Corvix.VXA";
    }
    // The product's App Paths key, whatever the letter case of its name.
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, steps::kAppPaths + exe, "fileassociations"), ext);
    EXPECT_GE(notifications, 1);

    steps::RemoveKey(HKEY_CLASSES_ROOT, ext);
    steps::RemoveKey(HKEY_CLASSES_ROOT, "Corvix.VXA");
    steps::RemoveKey(HKEY_LOCAL_MACHINE, app_paths);
  }
}

// An extension through which the shell runs programs or follows links, or a name that is
// no extension at all: nothing is written, and the system's own type stays as it was.
TEST(FileAssociation, TakesOverNoProgramOrShellType) {
  AssociationWatcher watcher;
  ASSERT_TRUE(watcher.registered());
  const std::string exe = steps::Unique("QuillHostile") + ".exe";
  const std::string app_paths = "software\\microsoft\\windows\\currentversion\\app paths\\" + exe;
  const probe::ScratchFolder scratch(L"quill association");
  for (const std::string extension : {".exe", ".LNK", ".bat", ".cmd", ".reg", ".url", ".dll", "CLSID", "*",
                                      "Directory", ".", "..", ".a\\b", ".doc.exe", ". x"}) {
    SCOPED_TRACE(extension);
    const std::optional<std::string> before = ReadValue(HKEY_CLASSES_ROOT, extension, "");
    SetupRecord record = ZeroRecord<SetupRecord>();
    steps::SetText(record.ExeName, exe);
    steps::SetText(record.AssocExtension, extension);
    steps::SetText(record.AssocProgId, "Corvix.VXA");
    steps::SetText(record.AssocProgram, exe);
    const bool existed = KeyExists(HKEY_CLASSES_ROOT, extension);
    EXPECT_EQ(RegisterFileAssociation(record, scratch.path()), AssociationOutcome::kNotADocument);
    EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, extension, ""), before);
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, extension), existed);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Corvix.VXA"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, app_paths));
    EXPECT_EQ(watcher.Received(), 0);
  }
  // Wine's own types, there to be kept.
  EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, ".lnk", ""), "lnkfile");
  EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, "CLSID", ""), "ClassMoniker");
}

}  // namespace
}  // namespace quill
