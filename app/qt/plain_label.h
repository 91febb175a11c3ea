// plain_label.h: the window's transparent label. It has no background of
// its own and draws its text as plain text (never as rich text, whatever the
// text holds) in its colour, font and alignment: word-wrapped from the top of
// its box, or on one line centred vertically.
//
// The characters stand where the layout of app/label_layout.h puts them: a
// cell of half the character height per code page 936 byte, lines at the
// character height. Each character is drawn centred in its cell, so the
// widths hold whatever the face's own advances.
//
// A label never clips its text: when the text needs more room than the box
// of the definition, the widget grows beyond the box (to the right, to the
// left or both, as the alignment asks; downwards for a wrapped text) while
// the text stays placed as in the box. The label lets mouse clicks through to
// what lies behind it.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include "app/label_layout.h"
#include "app/window_definition.h"
#include "text/text.h"

namespace pl {

class PlainLabel final : public QWidget {
 public:
  PlainLabel(const ControlDefinition& definition, QWidget* parent);

  void SetText(const Text& text);
  const Text& text() const { return text_; }
  // The text as drawn, line by line (a wrapped text's lines joined by line
  // breaks).
  QString shown_text() const;
  // The box of the definition, in the parent's coordinates.
  QRect box() const { return box_; }
  QColor color() const { return color_; }
  bool word_wrap() const { return word_wrap_; }
  // Where the text's lines stand, relative to the box.
  const LabelLayout& layout() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void FitToText();

  QRect box_;
  QColor color_;
  Alignment alignment_;
  bool word_wrap_;
  int pixel_size_;
  Text text_;
  LabelLayout layout_;
};

// The face of the window's texts: a Chinese face whose Latin characters,
// digits included, are half as wide as its Chinese ones, as the target
// platform's face for the Chinese character set is; chosen by name, with a
// real bold. Its package is in app/packages.txt.
inline constexpr const char* kWindowFace = "Noto Sans Mono CJK SC";
// The character height of the default GUI font (the target platform's 9
// points at 96 dots per inch).
inline constexpr int kDefaultGuiPixelSize = 12;

// The font a control of the definition uses: the window's face at the
// choice's size and weight, or the default GUI font (that face, regular,
// kDefaultGuiPixelSize).
QFont FontFor(const FontChoice& choice);

}  // namespace pl
