// label_layout.h: where a label's characters stand, by the text metrics that
// the window's layout was made for, apart from any toolkit.
//
// The layout of the control table assumes the target platform's face for the
// Chinese character set: a character of one byte in code page 936 (ASCII,
// digits included) is exactly half as wide as the character height, a
// character of two bytes exactly as wide, and lines follow each other at the
// character height (no leading). With those metrics ten bold digits of 12
// pixels take 60 pixels, and the second page's description (seven lines of
// 12 pixels) fits its 88-pixel box. A back end whose faces differ places each
// character in its cell of this layout, so that the widths hold whatever the
// face.
//
//   const pl::LabelLayout l = pl::LayOutLabel("1527504551", 12, {72, 24}, pl::Alignment::kLeft, false);
//   // l.lines[0]: bytes 0..10, x 0, y 6, width 60
#pragma once

#include <vector>

#include "app/window_definition.h"
#include "text/text.h"

namespace pl {

// The width in pixels of a character of `bytes` bytes (1 or 2) at a
// character height of pixel_size: half the height per byte.
int CellWidth(int bytes, int pixel_size);

struct LabelLine {
  int begin = 0;  // the line's bytes in the text: [begin, end)
  int end = 0;
  int x = 0;      // its left edge and top, relative to the box's top left-hand corner
  int y = 0;
  int width = 0;  // in pixels, the sum of its characters' cells
  friend bool operator==(const LabelLine&, const LabelLine&) = default;
};

struct LabelLayout {
  std::vector<LabelLine> lines;
  int line_height = 0;  // the character height: lines stand line_height apart
};

struct BoxSize {
  int width = 0;
  int height = 0;
};

// One character of a laid-out line: its bytes in the text, and its cell's
// left edge (relative to the box) and width.
struct LabelCell {
  int begin = 0;
  int bytes = 0;
  int x = 0;
  int width = 0;
};

// The characters of a line of LayOutLabel(text, pixel_size, ...), cell by
// cell from its left edge.
std::vector<LabelCell> CellsOf(const Text& text, const LabelLine& line, int pixel_size);

// Lays out a label's text (code page 936) in a box.
//
// Word-wrapped: lines start at the top of the box. A CR LF pair (or a lone
// CR or LF) ends a line; a line longer than the box breaks after a blank or
// before or after a two-byte character (Chinese text breaks between any two
// characters); a run of one-byte characters without a blank is never split,
// and stands alone on a line when longer than the box. The blanks at a
// break are not part of either line.
//
// One line: the whole text on a line, centred vertically in the box
// ((height - pixel_size) / 2 from its top); CR and LF count as blanks.
//
// Each line is placed by the alignment: at the left edge, centred
// ((box width - line width) / 2, divided as integers), or at the right edge;
// a line wider than the box reaches beyond it (leftwards when right-aligned).
LabelLayout LayOutLabel(const Text& text, int pixel_size, BoxSize box, Alignment alignment, bool word_wrap);

}  // namespace pl
