/*
 * Implements a folder-picking control: an outer window made from our own class hosts a standard
 * tree view and forwards its size, focus and font to it. Each tree item carries a heap Item in its
 * lParam holding the absolute identifier list. The tree owns that Item, and TVN_DELETEITEM frees
 * it. Sub-folders are enumerated lazily: the first expansion binds the item's shell folder,
 * inserts and sorts its folder children, and keeps the folder for later sorting and lookups.
 * SelectPath parses a path and walks the tree one identifier at a time, relisting or adding a
 * child when a step is missing.
 */
#include "folder_tree/folder_tree.hpp"

#include <commctrl.h>
#include <shlwapi.h>

#include <memory>

namespace quill {

namespace {

constexpr wchar_t kClassName[] = L"QuillFolderTree";
// Control identifier given to the inner tree view.
constexpr int kTreeViewId = 1;

}  // namespace

// What a tree item owns: its item identifier list from the Desktop down, and the folder
// it was listed through.
struct FolderTree::Item {
  // Absolute from the Desktop: the root's list is empty, and each child's list is its parent's
  // list joined with the child's own identifier.
  ItemIdList list;
  // Null until ListChildren has bound it, or when binding failed. FindChild and AddChild return
  // nothing for such an item.
  ComPtr<IShellFolder> folder;
  // Set before enumeration, so a folder that fails to bind or list is not tried again on each
  // expansion until Relist clears it.
  bool listed = false;
};

namespace {

// The tree view's UTF-16 messages, whatever the headers' TreeView_ macros default to.
HTREEITEM InsertItem(HWND tree, TVINSERTSTRUCTW& insert) {
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
}
bool GetItem(HWND tree, TVITEMW& item) {
  return SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != 0;
}
bool SetItem(HWND tree, const TVITEMW& item) {
  return SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)) != 0;
}

// An identifier list ends with an entry whose size is zero, so the Desktop's own list is empty
// from its first entry.
bool IsEmptyList(LPCITEMIDLIST list) { return list->mkid.cb == 0; }

// Steps over one identifier by its byte size. The caller must not pass the terminating entry.
LPCITEMIDLIST NextId(LPCITEMIDLIST list) {
  return reinterpret_cast<LPCITEMIDLIST>(reinterpret_cast<const BYTE*>(list) + list->mkid.cb);
}

std::wstring DisplayName(IShellFolder& folder, LPCITEMIDLIST child, SHGDNF flags) {
  STRRET name = {};
  // Empty text when the shell cannot name the child.
  if (FAILED(folder.GetDisplayNameOf(child, flags, &name))) return {};
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(StrRetToBufW(&name, child, buffer, MAX_PATH))) return {};  // frees the shell's text
  return buffer;
}

// The item's place in the system image list; the plain folder icon when the shell has none.
int IconIndex(LPCITEMIDLIST list, UINT extra) {
  SHFILEINFOW info = {};
  if (SHGetFileInfoW(reinterpret_cast<LPCWSTR>(list), 0, &info, sizeof info,
                     SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | extra))
    return info.iIcon;
  // The fallback uses SHGFI_USEFILEATTRIBUTES, so the generic folder icon is looked up without
  // touching any disk.
  if (SHGetFileInfoW(L"folder", FILE_ATTRIBUTE_DIRECTORY, &info, sizeof info,
                     SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | extra))
    return info.iIcon;
  return 0;
}

}  // namespace

FolderTree::~FolderTree() {
  if (hwnd()) DestroyWindow(hwnd());
}

bool FolderTree::Create(HWND parent, int id, const RECT& bounds) {
  // A second Create on a live control fails here.
  if (hwnd() || FAILED(SHGetDesktopFolder(desktop_.put()))) return false;
  // The class is registered once per process; only the window thread makes folder trees.
  static bool registered = false;
  // When registration fails, `registered` stays false, so the next Create tries again.
  if (!registered) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    registered = RegisterWindowClass(kClassName);
  }
  if (!registered) return false;
  // When WM_CREATE returns -1 because the tree view could not be made, window creation fails.
  CreateWindowFor(kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, bounds.left,
                  bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent, id);
  if (!hwnd()) return false;
  if (!InsertRoot()) {
    // A failed root insertion destroys the control along with its tree view, so no half-made
    // control remains.
    DestroyWindow(hwnd());
    return false;
  }
  return true;
}

LRESULT FolderTree::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  const HWND window = hwnd();
  switch (message) {
    case WM_NCDESTROY:
      // Cleared so that later calls find no tree view once the window is gone.
      tree_view_ = nullptr;
      break;
    case WM_CREATE: {
      const auto& create = *reinterpret_cast<const CREATESTRUCTW*>(lparam);
      // Fills the client area at its creation size; WM_SIZE keeps it filling.
      tree_view_ = CreateWindowExW(
          WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
          WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
              TVS_SHOWSELALWAYS | TVS_DISABLEDRAGDROP,
          0, 0, create.cx, create.cy, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTreeViewId)),
          create.hInstance, nullptr);
      return tree_view_ ? 0 : -1;
    }
    case WM_SIZE:
      if (tree_view_) MoveWindow(tree_view_, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    case WM_SETFOCUS:
      if (tree_view_) SetFocus(tree_view_);
      return 0;
    case WM_SETFONT:
    case WM_GETFONT:
      // The font set on the control is the tree view's font.
      return tree_view_ ? SendMessageW(tree_view_, message, wparam, lparam) : 0;
    case WM_NOTIFYFORMAT:
      // Asks the tree view for UTF-16 notifications, which are the only TVN_*W codes that OnNotify
      // handles.
      return NFR_UNICODE;
    case WM_NOTIFY: {
      auto& header = *reinterpret_cast<NMHDR*>(lparam);
      if (header.hwndFrom == tree_view_) return OnNotify(header);
      break;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT FolderTree::OnNotify(NMHDR& header) {
  switch (header.code) {
    case TVN_ITEMEXPANDINGW: {
      const auto& change = reinterpret_cast<const NMTREEVIEWW&>(header);
      // Children are listed before the tree shows them. Collapsing does nothing, and returning
      // FALSE lets the expansion go ahead.
      if (change.action & TVE_EXPAND) ListChildren(change.itemNew.hItem);
      return FALSE;
    }
    case TVN_GETDISPINFOW:
      SupplyIcons(reinterpret_cast<NMTVDISPINFOW&>(header));
      return 0;
    case TVN_DELETEITEMW:
      delete reinterpret_cast<Item*>(reinterpret_cast<const NMTREEVIEWW&>(header).itemOld.lParam);
      return 0;
  }
  return 0;
}

FolderTree::Item* FolderTree::ItemOf(HTREEITEM handle) const {
  // A null handle, or one the tree does not know, gives nullptr.
  if (!handle) return nullptr;
  TVITEMW item = {};
  item.mask = TVIF_HANDLE | TVIF_PARAM;
  item.hItem = handle;
  if (!GetItem(tree_view_, item)) return nullptr;
  return reinterpret_cast<Item*>(item.lParam);
}

bool FolderTree::InsertRoot() {
  auto root = std::make_unique<Item>();
  if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, root->list.put()))) return false;
  // The system image list is shared by the whole process: borrowed, never destroyed (a
  // tree view leaves its image lists alone when it goes).
  SHFILEINFOW info = {};
  // With SHGFI_SYSICONINDEX, SHGetFileInfoW returns the system image list handle.
  const auto images = reinterpret_cast<HIMAGELIST>(
      SHGetFileInfoW(reinterpret_cast<LPCWSTR>(root->list.get()), 0, &info, sizeof info,
                     SHGFI_PIDL | SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  TreeView_SetImageList(tree_view_, images, TVSIL_NORMAL);

  std::wstring name = DisplayName(*desktop_.get(), root->list.get(), SHGDN_NORMAL);
  TVINSERTSTRUCTW insert = {};
  insert.hParent = TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  insert.item.pszText = name.data();
  // A button is shown before anything is listed; ListChildren removes it when no sub-folder turns
  // up.
  insert.item.cChildren = 1;
  // The callback defers icons to SupplyIcons, through TVN_GETDISPINFO.
  insert.item.iImage = insert.item.iSelectedImage = I_IMAGECALLBACK;
  insert.item.lParam = reinterpret_cast<LPARAM>(root.get());
  const HTREEITEM handle = InsertItem(tree_view_, insert);
  if (!handle) return false;
  root.release();  // the tree owns it now; TVN_DELETEITEM frees it
  // The first expansion raises TVN_ITEMEXPANDING, which lists the Desktop's children.
  TreeView_Expand(tree_view_, handle, TVE_EXPAND);
  return true;
}

void FolderTree::ListChildren(HTREEITEM handle) {
  Item* item = ItemOf(handle);
  if (!item || item->listed) return;
  item->listed = true;
  ComPtr<IShellFolder> folder;
  // The Desktop's empty list cannot be bound to, so the Desktop folder itself is used.
  const HRESULT bound =
      IsEmptyList(item->list.get())
          ? desktop_->QueryInterface(IID_IShellFolder, folder.put_void())
          : desktop_->BindToObject(item->list.get(), nullptr, IID_IShellFolder, folder.put_void());
  ComPtr<IEnumIDList> children;
  // The window lets the shell ask for a missing disk or a network password.
  if (SUCCEEDED(bound) && folder->EnumObjects(hwnd(), SHCONTF_FOLDERS, children.put()) == S_OK &&
      children) {
    LPITEMIDLIST child = nullptr;
    ULONG fetched = 0;
    // Each fetched identifier is relative to `folder`. InsertChild joins it with the parent's
    // list.
    while (children->Next(1, &child, &fetched) == S_OK && fetched == 1)
      InsertChild(handle, *folder.get(), *item->list.get(), child);
  }
  if (!TreeView_GetChild(tree_view_, handle)) {
    TVITEMW change = {};
    change.mask = TVIF_HANDLE | TVIF_CHILDREN;
    change.hItem = handle;
    // Needed even after a failed bind, since the root and relisted items start with a button.
    change.cChildren = 0;  // no button on a folder without sub-folders
    SetItem(tree_view_, change);
  } else {
    SortChildren(handle, *folder.get());
  }
  // Kept for later sorting, FindChild and AddChild.
  item->folder = std::move(folder);
}

void FolderTree::InsertChild(HTREEITEM parent, IShellFolder& folder, const ITEMIDLIST& parent_list,
                             LPITEMIDLIST child) {
  const ItemIdList owned(child);
  if (!child) return;
  // Passed in as the attributes being asked about; they come back as the ones that hold.
  SFGAOF attributes = SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_STREAM;
  LPCITEMIDLIST children[] = {child};
  if (FAILED(folder.GetAttributesOf(1, children, &attributes))) return;
  // Folders only: archives that the shell also opens as folders are files to a user here.
  if (!(attributes & SFGAO_FOLDER) || (attributes & SFGAO_STREAM)) return;

  auto item = std::make_unique<Item>();
  // A null result means the join failed, and the child is skipped.
  item->list.reset(ILCombine(&parent_list, child));
  if (!item->list) return;
  std::wstring name = DisplayName(folder, child, SHGDN_INFOLDER);
  TVINSERTSTRUCTW insert = {};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  insert.item.pszText = name.data();
  // A guess from the shell's attributes; the child's first expansion corrects it.
  insert.item.cChildren = (attributes & SFGAO_HASSUBFOLDER) ? 1 : 0;
  insert.item.iImage = insert.item.iSelectedImage = I_IMAGECALLBACK;
  insert.item.lParam = reinterpret_cast<LPARAM>(item.get());
  // On a failed insertion the unique_ptr frees the Item.
  if (InsertItem(tree_view_, insert)) item.release();
}

void FolderTree::Relist(HTREEITEM handle) {
  Item* item = ItemOf(handle);
  if (!item) return;
  while (const HTREEITEM child = TreeView_GetChild(tree_view_, handle)) TreeView_DeleteItem(tree_view_, child);
  item->listed = false;
  item->folder.reset();
  TVITEMW change = {};
  change.mask = TVIF_HANDLE | TVIF_CHILDREN;
  change.hItem = handle;
  // Restores the button that ListChildren may have removed, before listing afresh.
  change.cChildren = 1;
  SetItem(tree_view_, change);
  ListChildren(handle);
}

HTREEITEM FolderTree::AddChild(HTREEITEM parent, const ITEMIDLIST& single_id) {
  Item* parent_item = ItemOf(parent);
  if (!parent_item || !parent_item->folder) return nullptr;
  // Works only on a listed parent. The identifier is cloned because InsertChild takes ownership of
  // what it is given.
  InsertChild(parent, *parent_item->folder.get(), *parent_item->list.get(), ILClone(&single_id));
  SortChildren(parent, *parent_item->folder.get());
  // Null when InsertChild turned the child away, for example a file or an archive.
  return FindChild(parent, single_id);
}

// In the shell's order: by name, with the Desktop's special items first.
void FolderTree::SortChildren(HTREEITEM parent, IShellFolder& folder) {
  // The folder pointer reaches CompareItems only during this synchronous sort.
  TVSORTCB sort = {parent, CompareItems, reinterpret_cast<LPARAM>(&folder)};
  TreeView_SortChildrenCB(tree_view_, &sort, FALSE);
}

int CALLBACK FolderTree::CompareItems(LPARAM first, LPARAM second, LPARAM folder) {
  // Only an item's last identifier is relative to the folder being sorted.
  const HRESULT order = reinterpret_cast<IShellFolder*>(folder)->CompareIDs(
      0, ILFindLastID(reinterpret_cast<const Item*>(first)->list.get()),
      ILFindLastID(reinterpret_cast<const Item*>(second)->list.get()));
  // The order is in the code's low 16 bits, read as signed. A code of 0xFFFF gives -1, so the
  // first item comes first. A failed comparison counts as equal.
  return SUCCEEDED(order) ? static_cast<short>(HRESULT_CODE(order)) : 0;
}

// A linear scan of the parent's children, where a compare result of 0 means the same item. Needs
// the parent's bound folder.
HTREEITEM FolderTree::FindChild(HTREEITEM parent, const ITEMIDLIST& single_id) const {
  const Item* parent_item = ItemOf(parent);
  if (!parent_item || !parent_item->folder) return nullptr;
  for (HTREEITEM child = TreeView_GetChild(tree_view_, parent); child;
       child = TreeView_GetNextSibling(tree_view_, child)) {
    const Item* item = ItemOf(child);
    const HRESULT order = parent_item->folder->CompareIDs(0, ILFindLastID(item->list.get()), &single_id);
    if (SUCCEEDED(order) && HRESULT_CODE(order) == 0) return child;
  }
  return nullptr;
}

// Icons are asked for only when an item is drawn, so listing a large folder costs no
// icon look-ups; TVIF_DI_SETITEM makes the tree keep the answer.
void FolderTree::SupplyIcons(NMTVDISPINFOW& info) {
  const auto* item = reinterpret_cast<const Item*>(info.item.lParam);
  // Only answers requests for images.
  if (!item || !(info.item.mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE))) return;
  info.item.iImage = IconIndex(item->list.get(), 0);
  info.item.iSelectedImage = IconIndex(item->list.get(), SHGFI_OPENICON);
  info.item.mask |= TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_DI_SETITEM;
}

std::wstring FolderTree::SelectedPath() const {
  const Item* item = tree_view_ ? ItemOf(TreeView_GetSelection(tree_view_)) : nullptr;
  if (!item) return {};
  wchar_t path[MAX_PATH] = {};
  // Fails for virtual items with no file-system path, giving empty text.
  if (!SHGetPathFromIDListW(item->list.get(), path)) return {};
  return path;
}

bool FolderTree::SelectPath(const std::wstring& path) {
  if (path.empty() || !tree_view_) return false;
  // Copied because ParseDisplayName wants a writable buffer.
  std::wstring text = path;
  ItemIdList target;
  if (FAILED(desktop_->ParseDisplayName(hwnd(), nullptr, text.data(), nullptr, target.put(), nullptr)))
    return false;
  // The root is the Desktop, and target is relative to it. A path such as C:\Data takes three
  // steps: the computer, the drive, then Data.
  HTREEITEM current = TreeView_GetRoot(tree_view_);
  if (!current) return false;
  bool reached = true;
  for (LPCITEMIDLIST step = target.get(); !IsEmptyList(step); step = NextId(step)) {
    // The first identifier of what remains, relative to `current`.
    const ItemIdList single(ILCloneFirst(step));
    // Binds and lists `current` when it was never expanded, so FindChild can compare against its
    // folder.
    TreeView_Expand(tree_view_, current, TVE_EXPAND);
    // A failed clone ends the walk at `current`.
    HTREEITEM next = single ? FindChild(current, *single.get()) : nullptr;
    if (!next && single) {  // made since the folder was listed, or not listed (hidden)
      Relist(current);
      TreeView_Expand(tree_view_, current, TVE_EXPAND);
      next = FindChild(current, *single.get());
      if (!next) next = AddChild(current, *single.get());
    }
    if (!next) {
      reached = false;
      break;
    }
    current = next;
  }
  // Even after a failed step, the deepest item reached is selected and scrolled into view.
  TreeView_SelectItem(tree_view_, current);
  TreeView_EnsureVisible(tree_view_, current);
  return reached;
}

}  // namespace quill
