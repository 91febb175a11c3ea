#include "app/qt/plain_label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointF>

#include "app/qt/text_bridge.h"

namespace pl {

QFont FontFor(const FontChoice& choice) {
  QFont font(QString::fromLatin1(kWindowFace));
  if (choice.is_default_gui_font()) {
    font.setPixelSize(kDefaultGuiPixelSize);
    font.setWeight(QFont::Normal);
  } else {
    font.setPixelSize(choice.pixel_size);
    font.setWeight(static_cast<QFont::Weight>(choice.weight));
  }
  return font;
}

PlainLabel::PlainLabel(const ControlDefinition& d, QWidget* parent)
    : QWidget(parent),
      box_(d.place.x, d.place.y, d.place.width, d.place.height),
      color_(QColor::fromRgb(static_cast<QRgb>(d.color))),
      alignment_(d.alignment),
      word_wrap_(d.word_wrap),
      pixel_size_(d.font.is_default_gui_font() ? kDefaultGuiPixelSize : d.font.pixel_size) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAutoFillBackground(false);
  setFont(FontFor(d.font));
  SetText(d.text_at_start);
}

void PlainLabel::SetText(const Text& text) {
  text_ = text;
  layout_ = LayOutLabel(text_, pixel_size_, {box_.width(), box_.height()}, alignment_, word_wrap_);
  FitToText();
  update();
}

QString PlainLabel::shown_text() const {
  QStringList lines;
  for (const LabelLine& line : layout_.lines) {
    lines << QStringFromText(TextMid(text_, line.begin + 1, line.end - line.begin));
  }
  return lines.join(QLatin1Char('\n'));
}

// The widget covers the box and every line's cells, and below the last line
// room for the parts of letters that reach under the line (a quarter of the
// character height).
void PlainLabel::FitToText() {
  QRect needed = box_;
  for (const LabelLine& line : layout_.lines) {
    if (line.width <= 0) continue;
    needed = needed.united(QRect(box_.x() + line.x, box_.y() + line.y, line.width,
                                 layout_.line_height + layout_.line_height / 4));
  }
  setGeometry(needed);
}

// Each character centred in its cell, on a baseline seven eighths of the
// character height below the line's top (where the target platform's face
// has it), in the label's colour over what lies behind.
void PlainLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(color_);
  painter.setFont(font());
  const QFontMetricsF metrics(font());
  const QPoint origin = box_.topLeft() - geometry().topLeft();
  const int baseline = (pixel_size_ * 7 + 4) / 8;
  for (const LabelLine& line : layout_.lines) {
    for (const LabelCell& cell : CellsOf(text_, line, pixel_size_)) {
      if (text_[cell.begin] <= 0x20) continue;  // blanks and control bytes draw nothing
      const QString character = QStringFromText(TextMid(text_, cell.begin + 1, cell.bytes));
      const qreal left = origin.x() + cell.x + (cell.width - metrics.horizontalAdvance(character)) / 2;
      painter.drawText(QPointF(left, origin.y() + line.y + baseline), character);
    }
  }
}

}  // namespace pl
