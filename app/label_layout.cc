#include "app/label_layout.h"

#include <cstddef>
#include <string_view>

namespace pl {
namespace {

// One character of a line being laid out.
struct Character {
  int at;     // its first byte in the text
  int bytes;  // 1, or 2 for a character of two bytes
  int width;
  bool blank;
  bool wide;  // two bytes: a line may break before and after it
};

// The characters of text[begin, end), stepping as the text routines do: a
// byte of 0x80 or above starts a two-byte character.
std::vector<Character> CharactersOf(std::string_view text, int begin, int end, int pixel_size, bool line_breaks_blank) {
  std::vector<Character> out;
  for (int i = begin; i < end;) {
    const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
    const int bytes = (byte >= 0x80 && i + 1 < end) ? 2 : 1;
    const bool blank = byte == ' ' || (line_breaks_blank && (byte == '\r' || byte == '\n'));
    out.push_back({i, bytes, CellWidth(bytes, pixel_size), blank, bytes == 2});
    i += bytes;
  }
  return out;
}

int HorizontalPlace(Alignment alignment, int box_width, int line_width) {
  switch (alignment) {
    case Alignment::kCenter:
      return (box_width - line_width) / 2;
    case Alignment::kRight:
      return box_width - line_width;
    case Alignment::kLeft:
      break;
  }
  return 0;
}

// Breaks one paragraph (the text between two line breaks) into lines no
// wider than `width` where it can, appending them to `lines` (x and y are
// placed later).
void WrapParagraph(const std::vector<Character>& cs, int paragraph_end, int width, std::vector<LabelLine>& lines) {
  const std::size_t n = cs.size();
  if (n == 0) {
    lines.push_back({paragraph_end, paragraph_end, 0, 0, 0});
    return;
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t start = 0;
  while (start < n) {
    int line_width = 0;
    std::size_t cut = kNone;  // the line may end before this character...
    int cut_width = 0;        // ...being this wide then,
    std::size_t resume = 0;   // and the next line starts here
    std::size_t k = start;
    for (; k < n; ++k) {
      const Character& c = cs[k];
      if (c.blank) {
        if (k > start && !cs[k - 1].blank) {
          cut = k;
          cut_width = line_width;
          resume = k + 1;
        } else if (cut != kNone && resume == k) {
          resume = k + 1;  // the blanks at a break belong to neither line
        }
      } else {
        if (k > start && !cs[k - 1].blank && (c.wide || cs[k - 1].wide)) {
          cut = k;
          cut_width = line_width;
          resume = k;
        }
        if (line_width + c.width > width && cut != kNone && cut > start) break;
      }
      line_width += c.width;
    }
    if (k == n) {
      lines.push_back({cs[start].at, paragraph_end, 0, 0, line_width});
      return;
    }
    lines.push_back({cs[start].at, cs[cut].at, 0, 0, cut_width});
    start = resume;
  }
}

}  // namespace

int CellWidth(int bytes, int pixel_size) { return bytes * pixel_size / 2; }

std::vector<LabelCell> CellsOf(const Text& text, const LabelLine& line, int pixel_size) {
  std::vector<LabelCell> cells;
  int x = line.x;
  for (const Character& c : CharactersOf(text.view(), line.begin, line.end, pixel_size, false)) {
    cells.push_back({c.at, c.bytes, x, c.width});
    x += c.width;
  }
  return cells;
}

LabelLayout LayOutLabel(const Text& text, int pixel_size, BoxSize box, Alignment alignment, bool word_wrap) {
  const std::string_view s = text.view();
  const int n = static_cast<int>(s.size());
  LabelLayout layout;
  layout.line_height = pixel_size;

  if (!word_wrap) {
    int width = 0;
    for (const Character& c : CharactersOf(s, 0, n, pixel_size, true)) width += c.width;
    layout.lines.push_back({0, n, HorizontalPlace(alignment, box.width, width), (box.height - pixel_size) / 2, width});
    return layout;
  }

  // Paragraphs end at CR LF, or at a lone CR or LF.
  int begin = 0;
  for (int i = 0;; ++i) {
    if (i < n && s[static_cast<std::size_t>(i)] != '\r' && s[static_cast<std::size_t>(i)] != '\n') continue;
    WrapParagraph(CharactersOf(s, begin, i, pixel_size, false), i, box.width, layout.lines);
    if (i >= n) break;
    if (s[static_cast<std::size_t>(i)] == '\r' && i + 1 < n && s[static_cast<std::size_t>(i) + 1] == '\n') ++i;
    begin = i + 1;
  }
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    LabelLine& line = layout.lines[i];
    line.x = HorizontalPlace(alignment, box.width, line.width);
    line.y = static_cast<int>(i) * pixel_size;
  }
  return layout;
}

}  // namespace pl
