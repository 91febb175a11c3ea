/*
 * Builds the program's main window on Win32 from the shared window definition. Each defined
 * control becomes an Item, found by name, and each control other than a label gets a child window
 * whose id is 100 plus its place in the definition. Labels have no window: their text stays in the
 * Item and is painted by their parent, the main window in WM_PAINT or the tab control in its
 * subclassed, double-buffered paint. What is shown depends on the item's own visible flag and on
 * whether its page is current, and this is worked out again at every page change. Button clicks
 * arrive as WM_COMMAND, passed on by the tab control when the button lies on a page, and reach
 * RunButtonAction with WindowControls, which reads and writes control texts by name.
 */
#include "app/win32/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "app/integer_box.h"
#include "app/win32/wide_text.h"

namespace pl {

namespace {

constexpr wchar_t kWindowClass[] = L"PiLookupMainWindow";
constexpr int kFirstControlId = 100;  // control n of the definition has id 100 + n
constexpr int kPictureResource = 1;   // the program's icon in pi_lookup.rc
// The two subclass ids let each WM_NCDESTROY remove only its own subclass procedure.
constexpr UINT_PTR kTabSubclass = 1;
constexpr UINT_PTR kIntegerBoxSubclass = 2;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// A stock object, so it is never deleted; MakeFont returns null for this case so that the
// destructor deletes only fonts made here.
HFONT DefaultGuiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// A font of its own, by character height and weight, with no face name, the
// default character set and proof quality; null for the default GUI font.
HFONT MakeFont(const FontChoice& choice) {
  if (choice.is_default_gui_font()) return nullptr;
  // A negative height asks for that character height rather than the cell height, and width 0 lets
  // the face choose its own.
  return CreateFontW(-choice.pixel_size, 0, 0, 0, choice.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, nullptr);
}

// Unpacks 0xRRGGBB into a COLORREF, which keeps red in its low byte; for example 0xFF0000 becomes
// RGB(255, 0, 0).
COLORREF ColorOf(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

UINT AlignmentFlag(Alignment a) {
  switch (a) {
    case Alignment::kCenter:
      return DT_CENTER;
    case Alignment::kRight:
      return DT_RIGHT;
    case Alignment::kLeft:
      break;
  }
  // kLeft, and any value outside the enum, draws left-aligned.
  return DT_LEFT;
}

std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  // One extra place is left for the terminating zero that GetWindowTextW writes.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  // The string is cut to the count actually copied, which can be less than the length asked about;
  // a failed or empty read gives an empty string.
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

}  // namespace

void OpenInBrowser(const Text& address) {
  // The address goes as code page bytes through the ANSI call.
  ShellExecuteA(nullptr, "open", address.CStrOrNull(), nullptr, nullptr, SW_SHOWNORMAL);
}

// The control operations over the window's controls. A label keeps the Text
// it was given. An edit box keeps the Text last written together with what it
// then showed, so that reading back an untouched box yields the same bytes
// even where the code page round trip would not.
class MainWindow::WindowControls final : public Controls {
 public:
  explicit WindowControls(MainWindow& window) : window_(window) {}

  Text ReadText(const Text& control) const override {
    const Item& item = window_.Find(control);
    // A label has no window, so the stored Text is its whole state.
    if (!item.hwnd) return item.text;
    const std::wstring now = WindowText(item.hwnd);
    // If the box still shows what it showed after the last write, the exact bytes written are
    // returned; once a person has edited it, its current text is converted.
    return now == item.shown ? item.text : TextFromWide(now);
  }

  void WriteText(const Text& control, const Text& text) override {
    Item& item = window_.Find(control);
    item.text = text;
    if (!item.hwnd) {
      // A label's new text appears only when its parent repaints, so the parent is invalidated.
      window_.Invalidate(item);
      return;
    }
    SetWindowTextW(item.hwnd, WideFromText(text).c_str());
    // What the control now holds is read back, not what was sent, so ReadText's comparison matches
    // an untouched box.
    item.shown = WindowText(item.hwnd);
  }

  void SetVisible(const Text& control, bool visible) override {
    Item& item = window_.Find(control);
    // The flag is the wish alone; ApplyVisibility also checks whether the control's page is
    // current.
    item.visible = visible;
    window_.ApplyVisibility(item);
  }

  // This reports the flag, so a control on the page that is not shown still reads as visible.
  bool IsVisible(const Text& control) const override { return window_.Find(control).visible; }

 private:
  MainWindow& window_;
};

MainWindow::MainWindow(WindowServices services)
    : services_(std::move(services)), controls_(std::make_unique<WindowControls>(*this)) {
  Build();
}

MainWindow::~MainWindow() {
  // DestroyWindow also destroys the child controls, so the fonts they use are deleted only after
  // no window holds them.
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  for (Item& item : items_) {
    if (item.font) DeleteObject(item.font);
  }
  // picture_ is loaded without LR_SHARED, so it must be destroyed here, unlike the class icons.
  if (picture_) DestroyIcon(picture_);
}

Controls& MainWindow::controls() { return *controls_; }

void MainWindow::Build() {
  // ICC_TAB_CLASSES registers the tab control class used by MakeControl.
  INITCOMMONCONTROLSEX common{sizeof common, ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&common);

  // The class is registered once per process; a later MainWindow reuses it, and a failed
  // registration stays failed.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MainWindow::WindowProc;
    wc.hInstance = Instance();
    wc.hIcon = static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(kPictureResource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED));
    wc.hIconSm = static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(kPictureResource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_SHARED));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // A class background can be given as a system colour index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) {
    std::fprintf(stderr, "the main window's class could not be registered\n");
    std::abort();
  }

  const WindowDefinition& def = MainWindowDefinition();
  // The items first, so that their addresses stay fixed for the subclasses.
  items_.reserve(def.controls.size());
  for (const ControlDefinition& c : def.controls) {
    Item item;
    item.definition = &c;
    item.visible = c.visible_at_start;
    item.text = c.text_at_start;
    // The index is taken before push_back, so it is the new item's; a repeated name would point at
    // the later item.
    by_name_[c.name] = items_.size();
    items_.push_back(std::move(item));
  }

  // A fixed frame with a caption, a system menu and a minimise button.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  // WS_EX_CONTROLPARENT lets IsDialogMessageW move the focus into children of children. `this`
  // goes as the creation parameter, and WindowProc stores it and sets hwnd_ before this call
  // returns.
  hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, WideFromText(def.title).c_str(), style, CW_USEDEFAULT,
                          CW_USEDEFAULT, def.outer_width, def.outer_height, nullptr, nullptr, Instance(), this);
  if (!hwnd_) {
    std::fprintf(stderr, "the main window could not be created\n");
    std::abort();
  }
  picture_ = static_cast<HICON>(LoadImageW(Instance(), MAKEINTRESOURCEW(kPictureResource), IMAGE_ICON, 48, 48, 0));

  // Page controls take tab_ as their parent, so the tab control must come before any page control
  // in the definition.
  for (std::size_t i = 0; i < items_.size(); ++i) MakeControl(items_[i], kFirstControlId + static_cast<int>(i));
  // Controls on the window lie above the tab control (the picture button
  // over its top right-hand corner).
  for (Item& item : items_) {
    // HWND_TOP puts each such child above its siblings, the tab control among them.
    if (item.hwnd && item.hwnd != tab_ && item.definition->parent == ControlParent::kWindow) {
      SetWindowPos(item.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  for (Item& item : items_) ApplyVisibility(item);
}

HWND MainWindow::MakeControl(Item& item, int id) {
  const ControlDefinition& c = *item.definition;
  // Controls of both pages are children of the tab control itself, so only their visibility tells
  // the pages apart.
  HWND parent = c.parent == ControlParent::kWindow ? hwnd_ : tab_;
  const Rect& p = c.place;
  HMENU menu_id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(id));
  // Labels get their font too; PaintLabels selects it when drawing them.
  item.font = MakeFont(c.font);
  HFONT font = item.font ? item.font : DefaultGuiFont();

  switch (c.kind) {
    case ControlKind::kLabel:
      // A label keeps a null hwnd, which the other methods use to tell labels from windows.
      return nullptr;  // drawn by its parent

    case ControlKind::kTabControl: {
      // WS_EX_CONTROLPARENT here lets Tab reach the buttons and boxes on the pages.
      tab_ = CreateWindowExW(WS_EX_CONTROLPARENT, WC_TABCONTROLW, L"",
                             WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP, p.x, p.y, p.width, p.height,
                             hwnd_, menu_id, Instance(), nullptr);
      SendMessageW(tab_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      const WindowDefinition& def = MainWindowDefinition();
      const Text titles[] = {def.first_page_title, def.second_page_title};
      for (int page = 0; page < 2; ++page) {
        std::wstring title = WideFromText(titles[page]);
        TCITEMW tab_item{};
        tab_item.mask = TCIF_TEXT;
        // The tab control copies the text during the call, and title lives until then.
        tab_item.pszText = title.data();
        SendMessageW(tab_, TCM_INSERTITEMW, static_cast<WPARAM>(page), reinterpret_cast<LPARAM>(&tab_item));
      }
      // The subclass receives `this` so that it can paint this window's labels and pass clicks on.
      SetWindowSubclass(tab_, &MainWindow::TabProc, kTabSubclass, reinterpret_cast<DWORD_PTR>(this));
      item.hwnd = tab_;
      return tab_;
    }

    case ControlKind::kButton: {
      DWORD style = WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON;
      if (c.picture != Picture::kNone) style |= BS_ICON;
      item.hwnd = CreateWindowExW(0, L"BUTTON", WideFromText(c.text_at_start).c_str(), style, p.x, p.y, p.width,
                                  p.height, parent, menu_id, Instance(), nullptr);
      SendMessageW(item.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      // If the 48-pixel icon failed to load, the button keeps its text.
      if (c.picture != Picture::kNone && picture_) {
        SendMessageW(item.hwnd, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(picture_));
      }
      break;
    }

    case ControlKind::kEditBox: {
      DWORD style = WS_CHILD | WS_TABSTOP | ES_LEFT;
      if (c.edit_style == EditStyle::kMultiLine) {
        style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;
      } else {
        style |= ES_AUTOHSCROLL;
      }
      item.hwnd = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", WideFromText(c.text_at_start).c_str(), style, p.x, p.y,
                                  p.width, p.height, parent, menu_id, Instance(), nullptr);
      SendMessageW(item.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      // Only the two integer styles get the length limit and the typing filter.
      const bool integer_box = c.edit_style == EditStyle::kDigitString || c.edit_style == EditStyle::kIntegerNumber;
      // 0 lifts the limit to the largest the control holds.
      SendMessageW(item.hwnd, EM_SETLIMITTEXT, integer_box ? kIntegerBoxMaxLength : 0, 0);
      if (integer_box) {
        // The item's address is passed; items_ is not resized after Build, so it stays valid.
        SetWindowSubclass(item.hwnd, &MainWindow::IntegerBoxProc, kIntegerBoxSubclass,
                          reinterpret_cast<DWORD_PTR>(&item));
      }
      // Recording the initial text lets ReadText return text_at_start's exact bytes until the box
      // changes.
      item.shown = WindowText(item.hwnd);
      break;
    }
  }
  return item.hwnd;
}

MainWindow::Item& MainWindow::Find(const Text& name) {
  // The writable lookup reuses the const one, so both treat unknown names the same way.
  return const_cast<Item&>(static_cast<const MainWindow&>(*this).Find(name));
}

const MainWindow::Item& MainWindow::Find(const Text& name) const {
  const auto it = by_name_.find(name.str());
  // An unknown name goes to StopForUnknownControl rather than yielding an item.
  if (it == by_name_.end()) StopForUnknownControl(name);
  return items_[it->second];
}

HWND MainWindow::Control(const Text& name) const {
  const auto it = by_name_.find(name.str());
  // Unlike Find, an unknown name gives null here, as does a label.
  return it == by_name_.end() ? nullptr : items_[it->second].hwnd;
}

RECT MainWindow::PlaceOnWindow(const Text& name) const {
  const Item& item = Find(name);
  const Rect& p = item.definition->place;
  RECT r{p.x, p.y, p.x + p.width, p.y + p.height};
  // The place is given in the tab control's client coordinates; mapping both corners turns it into
  // the main window's.
  if (item.definition->parent != ControlParent::kWindow) MapWindowPoints(tab_, hwnd_, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// TCM_GETCURSEL gives -1 when no tab is selected.
int MainWindow::CurrentPage() const { return static_cast<int>(SendMessageW(tab_, TCM_GETCURSEL, 0, 0)); }

void MainWindow::SelectPage(int page) {
  SendMessageW(tab_, TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
  // TCM_SETCURSEL does not send TCN_SELCHANGE, so visibility is applied here as well.
  for (Item& item : items_) ApplyVisibility(item);
}

void MainWindow::ApplyVisibility(Item& item) {
  const bool page_shown = ShownWithPage(item.definition->parent, CurrentPage());
  if (item.hwnd) {
    // SW_SHOWNA shows the control without activating it.
    ShowWindow(item.hwnd, item.visible && page_shown ? SW_SHOWNA : SW_HIDE);
  } else {
    Invalidate(item);
  }
}

void MainWindow::Invalidate(const Item& item) {
  // A label is not clipped to its box: its whole parent is drawn again.
  InvalidateRect(item.definition->parent == ControlParent::kWindow ? hwnd_ : tab_, nullptr, FALSE);
}

void MainWindow::ShowCentred() {
  const WindowDefinition& def = MainWindowDefinition();
  const Point at =
      CentredOrigin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), def.outer_width, def.outer_height);
  // SWP_NOSIZE keeps the outer size given at creation.
  SetWindowPos(hwnd_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SelectPage(0);
  // The tab control and the main window are created without WS_VISIBLE, so both are shown here;
  // UpdateWindow paints at once.
  ShowWindow(tab_, SW_SHOW);
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  for (const Item& item : items_) {
    // If several items ask for the focus, the last one in the definition keeps it.
    if (item.definition->focus_at_start && item.hwnd) SetFocus(item.hwnd);
  }
}

void MainWindow::PaintLabels(HDC dc, ControlParent parent) {
  if (!ShownWithPage(parent, CurrentPage())) return;
  // SaveDC and RestoreDC undo the font, colour and background mode chosen for the labels.
  const int saved = SaveDC(dc);
  SetBkMode(dc, TRANSPARENT);
  for (const Item& item : items_) {
    const ControlDefinition& c = *item.definition;
    // Windowed controls, other parents' labels, hidden labels and empty texts are skipped.
    if (c.kind != ControlKind::kLabel || c.parent != parent || !item.visible || item.text.empty()) continue;
    SelectObject(dc, item.font ? item.font : DefaultGuiFont());
    SetTextColor(dc, ColorOf(c.color));
    RECT box{c.place.x, c.place.y, c.place.x + c.place.width, c.place.y + c.place.height};
    // DT_NOCLIP lets the text run beyond the box, and DT_NOPREFIX draws an ampersand as itself.
    UINT flags = DT_NOCLIP | DT_NOPREFIX | AlignmentFlag(c.alignment);
    flags |= c.word_wrap ? (DT_WORDBREAK | DT_TOP) : (DT_SINGLELINE | DT_VCENTER);
    const std::wstring shown = WideFromText(item.text);
    DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &box, flags);
  }
  RestoreDC(dc, saved);
}

void MainWindow::Click(int id) {
  // This reverses the id given in Build: id 103 is the definition's fourth control.
  const int index = id - kFirstControlId;
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  const ControlDefinition& c = *items_[static_cast<std::size_t>(index)].definition;
  // Ids of controls that are not buttons do nothing.
  if (c.kind != ControlKind::kButton) return;
  RunButtonAction(c.action, *controls_, services_);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    // WM_NCCREATE carries the `this` passed to CreateWindowExW; messages sent before it find no
    // pointer and go to DefWindowProcW.
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<MainWindow*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // A non-zero lparam marks a control's notification rather than a menu or accelerator
      // command.
      if (HIWORD(wparam) == BN_CLICKED && lparam != 0) Click(LOWORD(wparam));
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      // A click on a tab changes the page, so every item's visibility is applied again.
      if (header->hwndFrom == tab_ && header->code == TCN_SELCHANGE) {
        for (Item& item : items_) ApplyVisibility(item);
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      PaintLabels(dc, ControlParent::kWindow);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_DESTROY:
      // Clearing the pointer sends later messages, such as WM_NCDESTROY, to DefWindowProcW; the
      // quit message ends RunMessageLoop.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

// The tab control draws itself into a picture of its client area, the labels
// of the current page go over it, and the picture is copied to the screen in
// one piece. The buttons' clicks go on to the main window.
LRESULT CALLBACK MainWindow::TabProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                     DWORD_PTR data) {
  auto* self = reinterpret_cast<MainWindow*>(data);
  switch (message) {
    case WM_COMMAND:
      // Page buttons are children of the tab control, so their clicks arrive here and go on to the
      // main window.
      return SendMessageW(self->hwnd_, message, wparam, lparam);
    case WM_ERASEBKGND:
      return 1;  // the whole client area is drawn in WM_PAINT
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client;
      GetClientRect(hwnd, &client);
      HDC picture = CreateCompatibleDC(dc);
      HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
      HGDIOBJ old_bitmap = SelectObject(picture, bitmap);
      FillRect(picture, &client, GetSysColorBrush(COLOR_BTNFACE));
      // WM_PRINTCLIENT makes the tab control draw itself into the memory bitmap, over the face
      // colour just filled in.
      DefSubclassProc(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(picture), PRF_CLIENT);
      self->PaintLabels(picture, self->CurrentPage() == 0 ? ControlParent::kFirstPage : ControlParent::kSecondPage);
      BitBlt(dc, 0, 0, client.right, client.bottom, picture, 0, 0, SRCCOPY);
      SelectObject(picture, old_bitmap);
      DeleteObject(bitmap);
      DeleteDC(picture);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCDESTROY:
      // The subclass is removed as the window goes, before its data pointer can outlive it.
      RemoveWindowSubclass(hwnd, &MainWindow::TabProc, kTabSubclass);
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

// The integer input boxes: a typed printable character other than a digit or
// "-" is refused (control keys and pasting pass), and when the focus leaves,
// the text is rewritten by the box's rule if that changes it, the caret then
// standing where the old selection began.
LRESULT CALLBACK MainWindow::IntegerBoxProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                            DWORD_PTR data) {
  const Item& item = *reinterpret_cast<const Item*>(data);
  switch (message) {
    case WM_CHAR: {
      const auto c = static_cast<wchar_t>(wparam);
      // Characters below 0x20, such as backspace and the Ctrl+V code, and 0x7F pass through to the
      // edit control.
      const bool printable = c >= 0x20 && c != 0x7F;
      if (printable && !AcceptsTypedCharacter(static_cast<char32_t>(c))) return 0;
      break;
    }
    case WM_KILLFOCUS: {
      const std::wstring now = WindowText(hwnd);
      const Text before = TextFromWide(now);
      const Text after = RewriteOnLeave(item.definition->edit_style, before);
      // Only a changed text is written back, so the caret moves only then; for example "00926"
      // with characters 1 to 2 selected becomes "926" with the caret at 1.
      if (after != before) {
        DWORD selection_start = 0;
        SendMessageW(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&selection_start), 0);
        SetWindowTextW(hwnd, WideFromText(after).c_str());
        SendMessageW(hwnd, EM_SETSEL, selection_start, selection_start);
      }
      // The edit control still handles the focus loss after the rewrite.
      break;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, &MainWindow::IntegerBoxProc, kIntegerBoxSubclass);
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

int RunMessageLoop(MainWindow& window) {
  MSG msg{};
  // GetMessageW gives 0 for WM_QUIT and -1 on failure, and both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Tab and the arrow keys move the focus between the controls.
    if (IsDialogMessageW(window.hwnd(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // After WM_QUIT, wParam holds the code given to PostQuitMessage.
  return static_cast<int>(msg.wParam);
}

}  // namespace pl
