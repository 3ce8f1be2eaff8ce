// The shell folder tree: a control of our own around a standard tree view that shows the
// shell namespace from the Desktop down, folders only, with the shell's names and icons.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <commctrl.h>

#include <string>

#include "system/handles.hpp"
#include "system/window_base.hpp"

namespace quill {

class FolderTree : public WindowBase {
 public:
  FolderTree() = default;
  // The window goes first: the tree view frees its items while this object lives.
  ~FolderTree();

  // Creates the control as a child of `parent` with the Desktop expanded and nothing
  // selected. False when COM, the Desktop folder or the windows cannot be had.
  bool Create(HWND parent, int id, const RECT& bounds);

  // The control, to place and size; it hands the keyboard focus to the tree view.
  HWND window() const { return hwnd(); }
  // The standard tree view inside.
  HWND tree_view() const { return tree_view_; }

  // The file-system path of the selected item; empty when nothing is selected or the item
  // has no file-system path (the computer, the network root).
  std::wstring SelectedPath() const;

  // Expands the tree down to the folder and selects it; a folder made since its parent
  // was listed, or one the listing leaves out (hidden), is added on the way. When the
  // shell cannot parse the path the selection stays; when a step is no folder (a file),
  // or has gone, the deepest item reached is selected. True only when the folder itself
  // was selected.
  bool SelectPath(const std::wstring& path);

 private:
  struct Item;
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  LRESULT OnNotify(NMHDR& header);

  Item* ItemOf(HTREEITEM handle) const;
  bool InsertRoot();
  // Lists the item's sub-folders the first time it expands.
  void ListChildren(HTREEITEM handle);
  void InsertChild(HTREEITEM parent, IShellFolder& folder, const ITEMIDLIST& parent_list,
                   LPITEMIDLIST child);
  void Relist(HTREEITEM handle);
  void SortChildren(HTREEITEM parent, IShellFolder& folder);
  static int CALLBACK CompareItems(LPARAM first, LPARAM second, LPARAM folder);
  HTREEITEM FindChild(HTREEITEM parent, const ITEMIDLIST& single_id) const;
  // Shows a sub-folder the listing left out (a hidden one) because it was asked for.
  HTREEITEM AddChild(HTREEITEM parent, const ITEMIDLIST& single_id);
  static void SupplyIcons(NMTVDISPINFOW& info);

  ComApartment com_;
  ComPtr<IShellFolder> desktop_;
  HWND tree_view_ = nullptr;
};

}  // namespace quill
