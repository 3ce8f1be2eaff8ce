// The uninstaller's command line, the split of a shortcut slot and the text of a full drive.
#include "engine/install_texts.hpp"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(InstallTexts, TheUninstallerCommandQuotesOnlyWhatHoldsABlank) {
  struct Case {
    std::string uninstaller, exe, command;
  };
  const Case cases[] = {
      {"C:\\Windows\\quillui.exe", "Player.exe", "C:\\Windows\\quillui.exe -ui Player.exe"},
      {"C:\\Windows\\quillui.exe", "My Player.exe", "C:\\Windows\\quillui.exe -ui \"My Player.exe\""},
      {"C:\\My Windows\\quillui.exe", "Player.exe", "\"C:\\My Windows\\quillui.exe\" -ui Player.exe"},
      {"C:\\My Windows\\quillui.exe", "My\tPlayer.exe", "\"C:\\My Windows\\quillui.exe\" -ui \"My\tPlayer.exe\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UninstallCommand(c.uninstaller, c.exe), c.command);
  }
  EXPECT_EQ(UninstallArguments("Player.exe"), "-ui Player.exe");
  EXPECT_EQ(UninstallArguments("My Player.exe"), "-ui \"My Player.exe\"");
}

TEST(InstallTexts, AShortcutSlotSplitsAtItsFirstDash) {
  struct Case {
    std::wstring slot, program, arguments;
  };
  const Case cases[] = {
      {L"tool.exe -safe", L"tool.exe ", L"-safe"},
      {L"tool.exe", L"tool.exe", L""},
      {L"tool.exe -a -b", L"tool.exe ", L"-a -b"},
      {L"tool.exe--x", L"tool.exe", L"--x"},
      {L"-x", L"", L"-x"},
  };
  for (const Case& c : cases) {
    const ShortcutTarget split = SplitShortcutTarget(c.slot);
    EXPECT_EQ(split.program, c.program);
    EXPECT_EQ(split.arguments, c.arguments);
  }
}

// The need is rounded up and the free space down, so the text never says the files fit.
TEST(InstallTexts, ADriveWithoutRoomSaysHowMuchIsNeededAndFree) {
  constexpr uint64_t kMegabyte = 1 << 20;
  struct Case {
    uint64_t needed, free;
    std::wstring text;
  };
  const Case cases[] = {
      {12 * kMegabyte + 1, 3 * kMegabyte - 1, L"12.1 MB and 2.9 MB"},
      {kMegabyte / 10 * 3, 0, L"0.3 MB and 0.0 MB"},
      {1, kMegabyte / 10 - 1, L"0.1 MB and 0.0 MB"},
      {uint64_t{5} << 40, uint64_t{1} << 40, L"5242880.0 MB and 1048576.0 MB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NoRoomStatus(c.needed, c.free),
              L"Not enough free space on the drive: the files need " + c.text + L" is free");
}

}  // namespace
}  // namespace quill
