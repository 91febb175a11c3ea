// The table of the main window's controls.
#include "app/window_definition.h"

#include <array>

namespace pl {
namespace {

// Word-wrapped label text for the first page; each "\r\n\r\n" pair ends a paragraph, since a
// word-wrapping label breaks at CR LF.
constexpr const char* kDescription1 =
    "查询数字在圆周率中的位置\r\n\r\n"
    "先将您要查找的数字输入后，点击查找，结果将在半秒内从π的小数点后前1000000000位的数字中查找给出。\r\n\r\n"
    "例如您输入926这三个数字，那么查找后的结果将是5，表示926出现在π的小数点后第5位";

constexpr const char* kDescription2 =
    "查询圆周率中的数字\r\n\r\n"
    "先将您要查看的第几位输入后，点击查看，结果将在半秒内从π的小数点后前1000000000位的数字中查找给出。\r\n\r\n"
    "例如您输入5，表示您要查看第5位附近的数字，那么查找后的结果将由第5位以前10个数字和第5位以后20个数字组成。";

constexpr FontChoice kLabelFont{12, 700};  // a label's font unless told otherwise
constexpr FontChoice kRegular14{14, 400};
constexpr FontChoice kRegular12{12, 400};
constexpr FontChoice kRegular16{16, 400};

// Short names for the three parents, used in every row of the table below.
constexpr ControlParent W = ControlParent::kWindow;
constexpr ControlParent P1 = ControlParent::kFirstPage;
constexpr ControlParent P2 = ControlParent::kSecondPage;

// A label: black, bold 12 pixels, left-aligned, one line, unless told otherwise.
constexpr ControlDefinition Label(const char* name, ControlParent parent, Rect place, bool visible,
                                  const char* text, FontChoice font = kLabelFont, std::uint32_t color = kBlack,
                                  Alignment alignment = Alignment::kLeft, bool word_wrap = false) {
  // The braced list fills ControlDefinition's fields in declaration order, so it must follow that
  // struct's field order. A label takes no edit style, no picture (size 0), no click action and no
  // initial focus.
  return {name, ControlKind::kLabel, parent, place, visible, text, font, color, alignment, word_wrap,
          EditStyle::kNone, Picture::kNone, 0, ButtonAction::kNone, false};
}

// A button is always visible at start, uses the default GUI font in black and centres its caption.
// picture_size stays 0 unless a picture is given; 按钮3 is the only row here that passes one (kPi,
// 48).
constexpr ControlDefinition Button(const char* name, ControlParent parent, Rect place, const char* caption,
                                   ButtonAction action, Picture picture = Picture::kNone, int picture_size = 0) {
  return {name,  ControlKind::kButton, parent,  place,        true,   caption, kDefaultGuiFont, kBlack, Alignment::kCenter,
          false, EditStyle::kNone,     picture, picture_size, action, false};
}

// An edit box always starts with empty text. Among the rows here, only 编辑框1 passes focus_at_start
// as true, so it is the one control holding the keyboard focus at start.
constexpr ControlDefinition Edit(const char* name, ControlParent parent, Rect place, bool visible, EditStyle style,
                                 FontChoice font = kDefaultGuiFont, bool focus_at_start = false) {
  return {name,  ControlKind::kEditBox, parent,         place, visible,           "",  font, kBlack, Alignment::kLeft,
          false, style,                 Picture::kNone, 0,     ButtonAction::kNone, focus_at_start};
}

// The element type and count are deduced from the rows. Each row's parent field decides whether it
// lands on the window or on a page. Names must stay distinct: FindControl returns the first row
// with a name, so a later duplicate could never be found. Labels with visible false start hidden,
// and labels with "" start blank.
constexpr std::array kControls = {
    // On the window.
    ControlDefinition{"选择夹1", ControlKind::kTabControl, W, {0, 0, 512, 304}, true, "", kDefaultGuiFont, kBlack,
                      Alignment::kLeft, false, EditStyle::kNone, Picture::kNone, 0, ButtonAction::kNone, false},
    Button("按钮3", W, {480, 0, 32, 32}, "", ButtonAction::kOpenProfile, Picture::kPi, 48),
    Edit("编辑框2", W, {568, 168, 72, 80}, true, EditStyle::kMultiLine),

    // First page, "找找我的数字".
    Label("透明标签2", P1, {0, 24, 504, 56}, true, kDescription1, kRegular14, kBlack, Alignment::kLeft, true),
    Label("透明标签1", P1, {16, 96, 32, 32}, true, "查找：", kDefaultGuiFont),
    Edit("编辑框1", P1, {80, 96, 280, 32}, true, EditStyle::kDigitString, kRegular16, true),
    Button("按钮1", P1, {376, 96, 80, 32}, "查找", ButtonAction::kLookUpPosition),
    Label("透明标签3", P1, {8, 144, 56, 24}, false, "在小数后"),
    Label("透明标签6", P1, {72, 144, 176, 24}, true, "", kLabelFont, kRed),
    Label("透明标签7", P1, {8, 176, 88, 24}, false, "成功找到数字："),
    Label("透明标签8", P1, {104, 176, 64, 24}, true, "", kLabelFont, kBlack, Alignment::kRight),
    Label("透明标签9", P1, {184, 176, 72, 24}, true, "", kLabelFont, kRed),
    Label("透明标签10", P1, {256, 176, 136, 24}, true, ""),
    Label("透明标签14", P1, {8, 208, 88, 24}, false, "执行功能用时："),
    Label("透明标签15", P1, {104, 208, 80, 24}, true, ""),

    // Second page, "看看那儿的情况".
    Label("透明标签11", P2, {8, 24, 496, 88}, true, kDescription2, kRegular12, kBlack, Alignment::kLeft, true),
    Label("透明标签12", P2, {24, 120, 40, 32}, true, "查找：", kDefaultGuiFont),
    Edit("编辑框3", P2, {64, 120, 280, 32}, true, EditStyle::kIntegerNumber),
    Button("按钮2", P2, {360, 120, 80, 32}, "查找", ButtonAction::kLookUpDigits),
    Label("透明标签13", P2, {16, 160, 64, 24}, false, "在小数点后"),
    Label("透明标签17", P2, {88, 160, 128, 24}, true, ""),
    Label("透明标签16", P2, {16, 192, 48, 24}, false, "数字是："),
    Label("透明标签21", P2, {72, 192, 72, 24}, true, ""),
    Label("透明标签19", P2, {152, 192, 72, 24}, true, "", kLabelFont, kRed),
    Label("透明标签20", P2, {232, 192, 88, 24}, true, ""),
    Label("透明标签22", P2, {16, 224, 88, 24}, false, "执行功能用时："),
    Label("透明标签18", P2, {112, 224, 168, 24}, true, ""),
    Edit("编辑框4", P2, {416, 208, 80, 20}, false, EditStyle::kSingleLine),
};

// The outer 517 x 329 frame is used for centring. The client size 512 x 304 matches the tab
// control's place in the first row. The span views kControls, which has static storage, so it
// stays valid for the program's lifetime.
constexpr WindowDefinition kWindow{
    "", 517, 329, 512, 304, "找找我的数字", "看看那儿的情况", std::span<const ControlDefinition>(kControls),
};

}  // namespace

// The reference is to a namespace-scope constant, so it stays valid for the whole run.
const WindowDefinition& MainWindowDefinition() { return kWindow; }

// A linear scan over the table, comparing each name as Text. The first match wins, and null is
// returned when no row matches.
const ControlDefinition* FindControl(const Text& name) {
  for (const ControlDefinition& c : kControls) {
    if (name == Text(c.name)) return &c;
  }
  return nullptr;
}

// kWindow breaks out of the switch to reach nullopt, as does any value with no case.
std::optional<int> PageOf(ControlParent parent) {
  switch (parent) {
    case ControlParent::kFirstPage:
      return 0;
    case ControlParent::kSecondPage:
      return 1;
    case ControlParent::kWindow:
      break;
  }
  return std::nullopt;
}

// A window control has no page, so it is shown for any current_page, -1 included. For example,
// kSecondPage with current_page 0 gives page 1, and 1 ≠ 0, so the result is false.
bool ShownWithPage(ControlParent parent, int current_page) {
  const std::optional<int> page = PageOf(parent);
  return !page || *page == current_page;
}

// Integer division truncates. For example, a 1920 x 1080 screen and a 517 x 329 window give (1403
// / 2, 751 / 2) = (701, 375). A window wider than the screen gets a negative x.
Point CentredOrigin(int screen_w, int screen_h, int w, int h) { return {(screen_w - w) / 2, (screen_h - h) / 2}; }

}  // namespace pl
