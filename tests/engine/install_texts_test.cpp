// The uninstaller's command line and the split of a shortcut slot.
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

}  // namespace
}  // namespace quill
