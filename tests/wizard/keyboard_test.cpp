// The wizard window worked from the keyboard: Enter, Tab and the mnemonics. Keys go to the
// window that has the focus, so this program runs alone (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <vector>

#include "wizard/wizard_test_support.hpp"

namespace quill {
namespace {

using test::AnswerBox;
using test::Shown;
using test::TestProduct;
using test::WaitForBox;
using test::WizardThread;

TEST(WizardKeyboard, EnterTabAndMnemonics) {
  TestProduct product;
  product.license = true;
  WizardThread wizard(test::InstallState(product));
  const Tqsform& form = wizard.form();
  const DWORD thread = wizard.thread_id();
  ASSERT_TRUE(test::WaitFor([&] { return test::FocusOf(thread) == wizard.Next(); }));

  test::PressKey(thread, VK_RETURN);  // Enter presses Next
  ASSERT_TRUE(test::WaitFor([&] { return Shown(form.licensepage); }));
  test::PressKey(thread, VK_RETURN);  // Next is disabled until the licence is agreed
  Sleep(300);
  EXPECT_TRUE(Shown(form.licensepage));

  // Tab walks the page's controls and then the buttons that can take the focus.
  std::vector<HWND> visited;
  for (int i = 0; i < 6; ++i) {
    test::PressKey(thread, VK_TAB);
    Sleep(100);
    visited.push_back(test::FocusOf(thread));
  }
  for (HWND stop : {form.license, form.agree, wizard.Back(), wizard.Cancel()})
    EXPECT_NE(std::find(visited.begin(), visited.end(), stop), visited.end());
  EXPECT_EQ(std::find(visited.begin(), visited.end(), wizard.Next()), visited.end()) << "Next is disabled";

  test::PressKey(thread, 'B', true);  // Alt+B: Back
  ASSERT_TRUE(test::WaitFor([&] { return Shown(form.welcomepage); }));
  test::PressKey(thread, 'N', true);  // Alt+N: Next
  ASSERT_TRUE(test::WaitFor([&] { return Shown(form.licensepage); }));
  test::PressKey(thread, 'C', true);  // Alt+C: Cancel, with its question
  HWND box = WaitForBox(thread, L"Warning");
  ASSERT_TRUE(box);
  AnswerBox(box, IDNO);
}

}  // namespace
}  // namespace quill
