/*
 * Builds the Qt main window from MainWindowDefinition. The constructor creates a widget for every
 * control: the tab control is the member tabs_, and MakeControl makes every other widget, owned by
 * widgets_. Each widget is registered by name in by_name_. The constructor then raises the
 * window-level controls, sets the starting focus and connects each button to RunButtonAction.
 * WidgetControls carries out the Controls operations by looking widgets up through
 * MainWindow::Control. It remembers what each edit box was last given, so that handlers reading
 * back an untouched box get the exact bytes they wrote.
 */
#include "app/qt/main_window.h"

#include <QDesktopServices>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include <climits>
#include <optional>

#include "app/qt/integer_box_widget.h"
#include "app/qt/plain_label.h"
#include "app/qt/text_bridge.h"

namespace pl {

// Whatever openUrl returns is dropped, so a failure to open the address goes unreported.
void OpenInBrowser(const Text& address) { QDesktopServices::openUrl(QUrl(QStringFromText(address))); }

QPixmap PiPicture() { return QPixmap(QStringLiteral(":/pi_lookup/pi.png")); }

// The control operations over the widgets. Labels keep the Text they were
// given; an edit box keeps the Text last written together with what it then
// showed, so that reading back an untouched box yields the same bytes even
// where the widget would normalise them.
class MainWindow::WidgetControls final : public Controls {
 public:
  explicit WidgetControls(const MainWindow& window) : window_(window) {}

  // A label answers from its stored Text. For other widgets the recorded Text is returned only
  // while the widget still shows what it showed right after the last write. Once the user edits
  // the box, the current widget text is converted back instead.
  Text ReadText(const Text& control) const override {
    QWidget* w = Find(control);
    if (auto* label = dynamic_cast<PlainLabel*>(w)) return label->text();
    const QString now = EditText(w);
    auto it = written_.find(control.str());
    if (it != written_.end() && it->second.shown == now) return it->second.text;
    return TextFromQString(now);
  }

  // Labels keep the Text itself and get no written_ entry. For the other widgets, the shown text
  // is read back from the widget after setting it rather than taken from `shown`, so that it
  // compares equal with what EditText reports later in ReadText.
  void WriteText(const Text& control, const Text& text) override {
    QWidget* w = Find(control);
    if (auto* label = dynamic_cast<PlainLabel*>(w)) {
      label->SetText(text);
      return;
    }
    const QString shown = QStringFromText(text);
    if (auto* line = dynamic_cast<QLineEdit*>(w)) {
      line->setText(shown);
    } else if (auto* area = dynamic_cast<QPlainTextEdit*>(w)) {
      area->setPlainText(shown);
    } else if (auto* button = dynamic_cast<QPushButton*>(w)) {
      button->setText(shown);
    }
    written_[control.str()] = Written{text, EditText(w)};
  }

  void SetVisible(const Text& control, bool visible) override { Find(control)->setVisible(visible); }
  // isHidden reports the control's own setting. A control on a page that is not current, or in a
  // window not yet shown, therefore still reads as visible, unlike with isVisible.
  bool IsVisible(const Text& control) const override { return !Find(control)->isHidden(); }

 private:
  struct Written {
    Text text;
    QString shown;
  };

  // Widgets other than these three kinds yield an empty string, and their ReadText and WriteText
  // bookkeeping compares against it.
  static QString EditText(QWidget* w) {
    if (auto* line = dynamic_cast<QLineEdit*>(w)) return line->text();
    if (auto* area = dynamic_cast<QPlainTextEdit*>(w)) return area->toPlainText();
    if (auto* button = dynamic_cast<QPushButton*>(w)) return button->text();
    return QString();
  }

  QWidget* Find(const Text& control) const {
    QWidget* w = window_.Control(control);
    if (!w) StopForUnknownControl(control);
    return w;
  }

  const MainWindow& window_;
  std::map<std::string, Written> written_;
};

// Members are built in declaration order, so controls_ is made last, from the finished widget
// maps' owner. On destruction, widgets_ is declared after tabs_, so every made widget is deleted
// before the tab control and its pages.
MainWindow::MainWindow(WindowServices services)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      services_(std::move(services)),
      tabs_(QStringFromText(MainWindowDefinition().first_page_title),
            QStringFromText(MainWindowDefinition().second_page_title), this),
      controls_(std::make_unique<WidgetControls>(*this)) {
  const WindowDefinition& def = MainWindowDefinition();
  setWindowTitle(QStringFromText(def.title));
  setWindowIcon(QIcon(PiPicture()));
  // The fixed size is the client area. ShowCentred uses the definition's outer size, frame
  // included.
  setFixedSize(def.client_width, def.client_height);
  // The window's own font, which the tab control and every control without
  // a font of its own use: the default GUI font.
  setFont(FontFor(kDefaultGuiFont));
  // The window's background is the button-face colour.
  setBackgroundRole(QPalette::Button);
  // Without automatic filling, the Button background role would not be painted.
  setAutoFillBackground(true);

  for (const ControlDefinition& c : def.controls) {
    if (c.kind == ControlKind::kTabControl) {
      tabs_.setObjectName(QStringFromText(c.name));
      tabs_.setGeometry(c.place.x, c.place.y, c.place.width, c.place.height);
      tabs_.setVisible(c.visible_at_start);
      by_name_[c.name] = &tabs_;
      continue;
    }
    QWidget* w = MakeControl(c);
    w->setObjectName(QStringFromText(c.name));
    // PlainLabel takes its font from the definition and sizes itself through FitToText, possibly
    // beyond its box. Setting geometry or font here would override both.
    if (c.kind != ControlKind::kLabel) {
      w->setGeometry(c.place.x, c.place.y, c.place.width, c.place.height);
      w->setFont(FontFor(c.font));
    }
    w->setVisible(c.visible_at_start);
    by_name_[c.name] = w;
  }
  // Controls on the window lie above the tab control (the picture button
  // over its top right-hand corner).
  for (const ControlDefinition& c : def.controls) {
    // Raising follows definition order, so a later window-level control ends up above an earlier
    // one.
    if (c.parent == ControlParent::kWindow && c.kind != ControlKind::kTabControl) Control(c.name)->raise();
  }
  for (const ControlDefinition& c : def.controls) {
    if (c.focus_at_start) Control(c.name)->setFocus();
    if (c.kind == ControlKind::kButton) {
      // The lambda copies the action and reads controls_ and services_ at click time. The
      // connection's context is this window, so it ends with it.
      QObject::connect(dynamic_cast<QPushButton*>(Control(c.name)), &QPushButton::clicked, this,
                       [this, action = c.action] { RunButtonAction(action, *controls_, services_); });
    }
  }
}

MainWindow::~MainWindow() = default;

Controls& MainWindow::controls() { return *controls_; }

QWidget* MainWindow::MakeControl(const ControlDefinition& c) {
  QWidget* parent = this;
  // A control whose parent names a page goes onto that page of tabs_; any other control goes on
  // the window itself.
  if (const std::optional<int> page = PageOf(c.parent)) parent = &tabs_.page(*page);

  std::unique_ptr<QWidget> made;
  switch (c.kind) {
    case ControlKind::kLabel:
      made = std::make_unique<PlainLabel>(c, parent);
      break;
    case ControlKind::kButton: {
      auto button = std::make_unique<QPushButton>(QStringFromText(c.text_at_start), parent);
      if (c.picture == Picture::kPi) {
        button->setIcon(QIcon(PiPicture()));
        button->setIconSize(QSize(c.picture_size, c.picture_size));
      }
      made = std::move(button);
      break;
    }
    case ControlKind::kEditBox:
      if (c.edit_style == EditStyle::kMultiLine) {
        auto area = std::make_unique<QPlainTextEdit>(parent);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setPlainText(QStringFromText(c.text_at_start));
        made = std::move(area);
      } else if (c.edit_style == EditStyle::kSingleLine) {
        auto line = std::make_unique<QLineEdit>(QStringFromText(c.text_at_start), parent);
        // QLineEdit limits its text to 32767 characters by default; this lifts that limit for
        // plain single-line boxes.
        line->setMaxLength(INT_MAX);
        made = std::move(line);
      } else {
        auto box = std::make_unique<IntegerBox>(c.edit_style, parent);
        box->setText(QStringFromText(c.text_at_start));
        made = std::move(box);
      }
      break;
    // The constructor places the tab control itself and never passes one here.
    case ControlKind::kTabControl:
      break;
  }
  // widgets_ keeps ownership; the caller gets a plain pointer for naming, placing and registering.
  widgets_.push_back(std::move(made));
  return widgets_.back().get();
}

QWidget* MainWindow::Control(const Text& name) const {
  auto it = by_name_.find(name.str());
  return it == by_name_.end() ? nullptr : it->second;
}

void MainWindow::ShowCentred() {
  const WindowDefinition& def = MainWindowDefinition();
  const QRect screen = this->screen()->geometry();
  // Centres the outer size, frame included. The screen's own origin is added so the window lands
  // on its screen when several screens are arranged side by side.
  const Point at = CentredOrigin(screen.width(), screen.height(), def.outer_width, def.outer_height);
  move(screen.x() + at.x, screen.y() + at.y);
  show();
}

}  // namespace pl
