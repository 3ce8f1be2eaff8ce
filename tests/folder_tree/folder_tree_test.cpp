// The shell folder tree against Wine's shell namespace: paths in and out, what is listed,
// the keyboard, the icons.
#include "folder_tree/folder_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_files.hpp"
#include "support/tree_driver.hpp"

namespace quill {
namespace {

namespace fs = std::filesystem;

// SHGFI_PIDL makes SHGetFileInfoW treat the first argument as an item id list rather than a path.
// A folder whose location cannot be had gives an empty name.
std::wstring DisplayNameOf(int csidl) {
  ItemIdList list;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, list.put()))) return {};
  SHFILEINFOW info = {};
  SHGetFileInfoW(reinterpret_cast<LPCWSTR>(list.get()), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_DISPLAYNAME);
  return info.szDisplayName;
}

// Members are destroyed in reverse order, so the tree goes before its host window and the
// temporary folder goes last.
class FolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree is made as a child of the host window with id 1 and a 400 by 460 rectangle. Every
    // test then talks to its inner tree-view window through view_.
    ASSERT_TRUE(tree_.Create(host_.get(), 1, {0, 0, 400, 460}));
    view_ = tree_.tree_view();
  }
  // The folders are created below the temporary folder, and the path comes back with backslashes.
  // Asking again for a folder that already exists just returns its path.
  std::wstring Folder(const char* relative) {
    fs::create_directories(temp_ / relative);
    return (temp_ / relative).make_preferred().wstring();
  }
  HTREEITEM Selected() const { return TreeView_GetSelection(view_); }
  std::wstring SelectedText() const { return test::ItemText(view_, Selected()); }
  // Reads the children count as the control currently stores it, without letting the tree list the
  // item.
  int ChildrenFlag(HTREEITEM item) const {
    TVITEMW query = {};
    query.mask = TVIF_HANDLE | TVIF_CHILDREN;
    query.hItem = item;
    SendMessageW(view_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query));
    return query.cChildren;
  }

  test::TempDir temp_;
  test::HostWindow host_;
  FolderTree tree_;
  HWND view_ = nullptr;
};

// Before any selection, the desktop is the single top-level item and is already expanded with My
// Computer among its children, and SelectedPath is empty.
TEST_F(FolderTreeTest, StartsAtTheDesktopWithNothingSelected) {
  const HTREEITEM root = TreeView_GetRoot(view_);
  EXPECT_EQ(test::ItemText(view_, root), DisplayNameOf(CSIDL_DESKTOP));
  EXPECT_EQ(TreeView_GetNextSibling(view_, root), nullptr);
  EXPECT_TRUE(TreeView_GetItemState(view_, root, TVIS_EXPANDED) & TVIS_EXPANDED);
  const auto children = test::ChildTexts(view_, root);
  EXPECT_NE(std::find(children.begin(), children.end(), DisplayNameOf(CSIDL_DRIVES)), children.end());
  EXPECT_EQ(Selected(), nullptr);
  EXPECT_EQ(tree_.SelectedPath(), L"");
  const DWORD style = GetWindowLongW(view_, GWL_STYLE);
  EXPECT_EQ(style & (TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT), DWORD{TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT});
}

TEST_F(FolderTreeTest, SelectsADeepPathAndReportsExactlyIt) {
  const std::wstring deep = Folder("level one/two/three (3)/four");
  ASSERT_TRUE(tree_.SelectPath(deep));
  EXPECT_EQ(tree_.SelectedPath(), deep);
  EXPECT_EQ(SelectedText(), L"four");
  const HTREEITEM parent = TreeView_GetParent(view_, Selected());
  EXPECT_EQ(test::ItemText(view_, parent), L"three (3)");
  EXPECT_TRUE(TreeView_GetItemState(view_, parent, TVIS_EXPANDED) & TVIS_EXPANDED);
  RECT shown = {};
  EXPECT_TRUE(TreeView_GetItemRect(view_, Selected(), &shown, TRUE));  // scrolled into view
  // A trailing backslash names the same folder.
  ASSERT_TRUE(tree_.SelectPath(Folder("level one/two") + L"\\"));
  EXPECT_EQ(tree_.SelectedPath(), Folder("level one/two"));
}

// The desktop item maps to the desktop directory. A drive root keeps its trailing backslash and
// sits under My Computer.
TEST_F(FolderTreeTest, TheDesktopAndADriveRootHavePaths) {
  wchar_t desktop[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop)));
  TreeView_SelectItem(view_, TreeView_GetRoot(view_));
  EXPECT_EQ(tree_.SelectedPath(), desktop);

  ASSERT_TRUE(tree_.SelectPath(L"C:\\"));
  EXPECT_EQ(tree_.SelectedPath(), L"C:\\");
  EXPECT_EQ(test::ItemText(view_, TreeView_GetParent(view_, Selected())), DisplayNameOf(CSIDL_DRIVES));
}

TEST_F(FolderTreeTest, AnItemWithoutAFileSystemPathReportsEmpty) {
  const HTREEITEM computer = test::ChildByText(view_, TreeView_GetRoot(view_), DisplayNameOf(CSIDL_DRIVES));
  ASSERT_NE(computer, nullptr);
  ASSERT_TRUE(tree_.SelectPath(L"C:\\"));
  TreeView_SelectItem(view_, computer);
  EXPECT_EQ(tree_.SelectedPath(), L"");
}

// SelectPath returns false for a missing path, an empty path or a file, and leaves the earlier
// selection as it was in each case.
TEST_F(FolderTreeTest, APathItCannotShowLeavesTheSelection) {
  const std::wstring folder = Folder("kept");
  ASSERT_TRUE(tree_.SelectPath(folder));
  EXPECT_FALSE(tree_.SelectPath(folder + L"\\missing\\deeper"));
  EXPECT_FALSE(tree_.SelectPath(L""));
  EXPECT_EQ(tree_.SelectedPath(), folder);
  // A file is no folder: its folder is as far as the tree goes.
  test::WriteBytes(temp_ / "kept" / "file.txt", {'x'});
  EXPECT_FALSE(tree_.SelectPath(folder + L"\\file.txt"));
  EXPECT_EQ(tree_.SelectedPath(), folder);
}

// Only folders, in the shell's order; a button only where there are sub-folders.
TEST_F(FolderTreeTest, ListsFoldersOnlyWithButtonsWhereTheyLead) {
  // The folders are created in the order b, a, c but are expected to be listed as a, b, c. The
  // text file and the zip file must not appear.
  const std::wstring parent = Folder("parent");
  Folder("parent/b");
  Folder("parent/a/inside");
  Folder("parent/c");
  test::WriteBytes(temp_ / "parent" / "file.txt", {'x'});
  test::WriteBytes(temp_ / "parent" / "archive.zip", {'P', 'K', 5, 6});
  ASSERT_TRUE(tree_.SelectPath(parent));
  const HTREEITEM item = Selected();
  EXPECT_TRUE(TreeView_Expand(view_, item, TVE_EXPAND));
  EXPECT_EQ(test::ChildTexts(view_, item), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  // The shell's answer decides the button at first (Wine gives every folder one); once
  // opened, a folder without sub-folders loses it.
  for (const auto& [name, flag] : {std::pair{L"a", 1}, std::pair{L"b", 0}}) {
    const HTREEITEM child = test::ChildByText(view_, item, name);
    TreeView_Expand(view_, child, TVE_EXPAND);
    EXPECT_EQ(ChildrenFlag(child), flag) << name;
  }
}

// "grows" is listed while it holds only "old". SelectPath must still find "new", which was made
// afterwards, and the list then shows both, sorted.
TEST_F(FolderTreeTest, FindsAFolderMadeAfterItsParentWasListed) {
  const std::wstring parent = Folder("grows");
  Folder("grows/old");
  ASSERT_TRUE(tree_.SelectPath(parent));
  TreeView_Expand(view_, Selected(), TVE_EXPAND);
  const std::wstring added = Folder("grows/new/deeper");
  ASSERT_TRUE(tree_.SelectPath(added));
  EXPECT_EQ(tree_.SelectedPath(), added);
  EXPECT_EQ(test::ChildTexts(view_, TreeView_GetParent(view_, TreeView_GetParent(view_, Selected()))),
            (std::vector<std::wstring>{L"new", L"old"}));
}

TEST_F(FolderTreeTest, HiddenFolderAskedForIsShown) {
  const std::wstring hidden = Folder("shy/hidden");
  // The hidden attribute does not stop SelectPath from showing and selecting the folder.
  ASSERT_TRUE(SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(tree_.SelectPath(hidden));
  EXPECT_EQ(tree_.SelectedPath(), hidden);
}

// Keys as the user presses them on the focused tree: Right opens a folder (listing it the
// first time) and then steps into it, Down moves on, Left goes back up, Home to the top.
TEST_F(FolderTreeTest, TheKeyboardWalksTheTree) {
  const std::wstring top = Folder("keys");
  Folder("keys/first/sub");
  Folder("keys/second");
  ASSERT_TRUE(tree_.SelectPath(top));
  SetFocus(view_);
  struct Step {
    UINT key;
    std::wstring path;
  };
  // A worked trace: Right on the collapsed "keys" only expands it, so the selection stays. The
  // next Right steps to "first", Down goes to "second" and Up back to "first". Right expands
  // "first", another Right steps into "sub", and Left returns to "first".
  for (const Step& step : {Step{VK_RIGHT, top}, Step{VK_RIGHT, top + L"\\first"}, Step{VK_DOWN, top + L"\\second"},
                           Step{VK_UP, top + L"\\first"}, Step{VK_RIGHT, top + L"\\first"},
                           Step{VK_RIGHT, top + L"\\first\\sub"}, Step{VK_LEFT, top + L"\\first"}}) {
    test::PressKey(view_, step.key);
    EXPECT_EQ(tree_.SelectedPath(), step.path);
  }
  test::PressKey(view_, VK_HOME);
  EXPECT_EQ(Selected(), TreeView_GetRoot(view_));
}

// The tree's image list must be the same handle as the system small-icon list. The item's normal
// image is the folder's icon, and its selected image is the open-folder icon.
TEST_F(FolderTreeTest, IconsComeFromTheBorrowedSystemImageList) {
  const std::wstring folder = Folder("icons");
  SHFILEINFOW info = {};
  const auto system_list = reinterpret_cast<HIMAGELIST>(
      SHGetFileInfoW(folder.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  ASSERT_NE(system_list, nullptr);
  EXPECT_EQ(TreeView_GetImageList(view_, TVSIL_NORMAL), system_list);

  ASSERT_TRUE(tree_.SelectPath(folder));
  TVITEMW query = {};
  query.mask = TVIF_HANDLE | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  query.hItem = Selected();
  ASSERT_TRUE(SendMessageW(view_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query)));
  EXPECT_EQ(query.iImage, info.iIcon);
  SHGetFileInfoW(folder.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_OPENICON);
  EXPECT_EQ(query.iSelectedImage, info.iIcon);

  // Destroying the control leaves the process's system image list alone.
  const int count = ImageList_GetImageCount(system_list);
  // The control notices its own destruction and clears window(). An image count no lower than
  // before shows the shared system list was not destroyed with the control.
  DestroyWindow(tree_.window());
  EXPECT_EQ(tree_.window(), nullptr);
  EXPECT_GE(ImageList_GetImageCount(system_list), count);
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace quill
