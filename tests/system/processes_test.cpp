// Starting programs and opening addresses: the probe helper, copied to a folder with
// blanks, writes down how it was started. Nothing here waits for it; the test polls.
#include "system/processes.hpp"

#include <gtest/gtest.h>

#include "system/fixtures/probe_support.hpp"
#include "system/handles.hpp"
#include "system/platform.hpp"

namespace quill {
namespace {

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    helper_ = scratch_.CopyProbe(L"probe_helper.exe", L"probe helper.exe");
    ASSERT_TRUE(probe::Exists(helper_));
    evidence_ = scratch_.path() + L"evidence.txt";
    SetEnvironmentVariableW(L"QUILL_PROBE_EVIDENCE", evidence_.c_str());
  }
  void TearDown() override { SetEnvironmentVariableW(L"QUILL_PROBE_EVIDENCE", nullptr); }

  // The helper's path and arguments, once it has written them.
  std::vector<std::string> Evidence() {
    std::optional<std::string> text;
    probe::WaitUntil([&] { return (text = probe::ReadWholeFile(evidence_)).has_value(); });
    return text ? probe::Lines(*text) : std::vector<std::string>{};
  }

  probe::ScratchFolder scratch_;
  std::wstring helper_;
  std::wstring evidence_;
};

TEST_F(Processes, RunProgramPassesAPathWithBlanksAsOneFile) {
  struct Case {
    std::wstring parameters;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {L"", {}},
      {L"first \"second argument\"", {"first", "second argument"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(probe::Utf8(c.parameters));
    DeleteFileW(evidence_.c_str());
    RunProgram(helper_, c.parameters);
    std::vector<std::string> expected{probe::Utf8(helper_)};
    expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(Evidence(), expected);
  }
}

TEST_F(Processes, RunProgramDoesNotWaitForTheProgram) {
  const std::wstring name = L"QuillProbeHold" + std::to_wstring(GetCurrentProcessId());
  const KernelHandle hold(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(hold);
  RunProgram(helper_, L"--hold " + name);
  // The helper cannot finish before the event is set, so returning here means no wait.
  EXPECT_FALSE(probe::Exists(evidence_));
  SetEvent(hold.get());
  EXPECT_EQ(Evidence(), (std::vector<std::string>{probe::Utf8(helper_), "--hold", probe::Utf8(name)}));
}

TEST_F(Processes, OpenLinkOpensAProgramPath) {
  OpenLink(nullptr, ToAnsi(helper_));
  EXPECT_EQ(Evidence(), std::vector<std::string>{probe::Utf8(helper_)});
}

// An address of a scheme whose "open" command is the helper, registered for the test.
class AddressScheme {
 public:
  AddressScheme(const std::wstring& scheme, const std::wstring& program) : scheme_(scheme) {
    RegistryKey key;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, scheme.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    key.put(), nullptr);
    SetText(key.get(), L"", L"URL:Quill probe");
    SetText(key.get(), L"URL Protocol", L"");
    RegistryKey command;
    RegCreateKeyExW(key.get(), L"shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    command.put(), nullptr);
    SetText(command.get(), L"", L"\"" + program + L"\" \"%1\"");
  }
  ~AddressScheme() { RegDeleteTreeW(HKEY_CLASSES_ROOT, scheme_.c_str()); }

 private:
  static void SetText(HKEY key, const wchar_t* name, const std::wstring& text) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  std::wstring scheme_;
};

TEST_F(Processes, OpenLinkOpensAnAddressWithItsHandler) {
  const std::wstring scheme = L"quillprobe" + std::to_wstring(GetCurrentProcessId());
  const AddressScheme registered(scheme, helper_);
  const std::string address = ToAnsi(scheme) + "://offer/page?product=1";
  OpenLink(nullptr, address);
  EXPECT_EQ(Evidence(), (std::vector<std::string>{probe::Utf8(helper_), address}));
}

}  // namespace
}  // namespace quill
