// Where a label's characters stand: cells of half the character height per
// byte, lines at the character height, the line breaks of a wrapped label.
#include "app/label_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/test_print.h"
#include "app/window_definition.h"

namespace pl {
namespace {

// The lines' texts, for comparing a layout with what a person expects.
std::vector<std::string> LineTexts(const Text& text, const LabelLayout& layout) {
  std::vector<std::string> out;
  for (const LabelLine& l : layout.lines) out.push_back(text.str().substr(l.begin, l.end - l.begin));
  return out;
}

TEST(LabelLayout, CellsAreHalfTheHeightPerByte) {
  EXPECT_EQ(CellWidth(1, 12), 6);
  EXPECT_EQ(CellWidth(2, 12), 12);
  EXPECT_EQ(CellWidth(1, 14), 7);
  EXPECT_EQ(CellWidth(2, 16), 16);

  // Ten digits of 12 pixels take 60: inside 透明标签8's 64 pixels (right-
  // aligned) and 透明标签21's 72, on one line centred in the 24-pixel box.
  const LabelLayout before = LayOutLabel("1527504551", 12, {64, 24}, Alignment::kRight, false);
  ASSERT_EQ(before.lines.size(), 1u);
  EXPECT_EQ(before.lines[0], (LabelLine{0, 10, 4, 6, 60}));
  EXPECT_EQ(before.line_height, 12);
  EXPECT_EQ(LayOutLabel("1527504551", 12, {72, 24}, Alignment::kLeft, false).lines[0], (LabelLine{0, 10, 0, 6, 60}));
  EXPECT_EQ(LayOutLabel("成功找到数字：", 12, {88, 24}, Alignment::kCenter, false).lines[0],
            (LabelLine{0, 14, 2, 6, 84}));
  // Wider than the box: beyond it, leftwards when right-aligned.
  EXPECT_EQ(LayOutLabel("12345678901234567890", 12, {64, 24}, Alignment::kRight, false).lines[0],
            (LabelLine{0, 20, -56, 6, 120}));
  // One line holds the whole text; its line breaks count as blanks.
  EXPECT_EQ(LayOutLabel("a\r\nb", 12, {64, 24}, Alignment::kLeft, false).lines[0], (LabelLine{0, 4, 0, 6, 24}));
}

TEST(LabelLayout, WrappedLinesBreakAtBlanksAroundChineseAndAtLineBreaks) {
  const struct {
    const char* text;
    int box_width;  // at 12 pixels: 6 per one-byte character, 12 per two-byte one
    std::vector<std::string> lines;
  } cases[] = {
      {"ab cd", 24, {"ab", "cd"}},
      {"ab   cd", 24, {"ab", "cd"}},
      {"ab cd", 30, {"ab cd"}},
      {"abcdef", 24, {"abcdef"}},          // a word is never split
      {"x abcdef y", 24, {"x", "abcdef", "y"}},
      {"中文字", 24, {"中文", "字"}},
      {"12中", 24, {"12中"}},
      {"123中", 24, {"123", "中"}},
      {"中123", 24, {"中", "123"}},
      {"中，文", 24, {"中，", "文"}},
      {"a\r\n\r\nb", 24, {"a", "", "b"}},
      {"a\nb\rc", 24, {"a", "b", "c"}},
      {"  ab", 24, {"  ab"}},
      {"", 24, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Cp936ToUtf8(c.text));
    const LabelLayout layout = LayOutLabel(c.text, 12, {c.box_width, 88}, Alignment::kLeft, true);
    EXPECT_EQ(LineTexts(c.text, layout), c.lines);
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
      EXPECT_EQ(layout.lines[i].y, static_cast<int>(i) * 12);
      EXPECT_EQ(layout.lines[i].x, 0);
    }
  }
}

// The second page's description in its box: seven lines of 12 pixels, 84 of
// the box's 88, none wider than the box's 496.
TEST(LabelLayout, SecondDescriptionFitsItsBox) {
  const ControlDefinition* d = FindControl("透明标签11");
  ASSERT_NE(d, nullptr);
  const Text text = d->text_at_start;
  const LabelLayout layout =
      LayOutLabel(text, d->font.pixel_size, {d->place.width, d->place.height}, d->alignment, d->word_wrap);
  const std::vector<std::string> lines = LineTexts(text, layout);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], Text("查询圆周率中的数字").str());
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[3], Text("数字中查找给出。").str());
  for (const LabelLine& l : layout.lines) EXPECT_LE(l.width, d->place.width);
  EXPECT_LE(layout.lines.back().y + layout.line_height, d->place.height);
}

}  // namespace
}  // namespace pl
