// The window built on Qt: its controls against the definition, the integer
// input boxes under QTest, the picture button, the fatal error box, and a
// lookup end to end against a loopback page server.
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFocusEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/qt/fatal_box.h"
#include "app/qt/integer_box_widget.h"
#include "app/qt/main_window.h"
#include "app/qt/plain_label.h"
#include "app/qt/text_bridge.h"
#include "app/tests/canned_pages.h"
#include "app/tests/loopback_server.h"
#include "app/tests/test_print.h"
#include "app/window_services.h"

// Failure output for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace pl {
namespace {

// This file's literals are UTF-8 (Qt's headers need it); T gives the
// program's code page 936 text of one, Q the Qt string.
Text T(const char* utf8) { return TextFromUtf8(utf8); }
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// A window whose services are recorded instead of reaching anything.
struct Fixture {
  // Each URL passed to the fetch service, in order.
  std::vector<std::string> asked;
  std::vector<std::string> opened;
  // Every fetch returns these bytes; by default they are empty.
  Bytes answer;
  // Declared last, so that asked, opened and answer already exist when the window is built with
  // services that capture `this`.
  MainWindow window;

  explicit Fixture(Bytes page = Bytes())
      : answer(std::move(page)), window(WindowServices{[this](const Text& url, Text* headers) {
                                                         asked.push_back(url.str());
                                                         *headers = testing::AnswerHeaders("200 OK");
                                                         return answer;
                                                       },
                                                       "http://service.test/",
                                                       [this](const Text& address) { opened.push_back(address.str()); },
                                                       "https://profile.test/me"}) {
    // The window must become active, because the focus tests below see hasFocus only in an active
    // window.
    window.ShowCentred();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // Looks a control up by its UTF-8 name; a missing control or one of another type records a
  // failure and aborts, since callers take a reference and cannot go on.
  template <class W>
  W& Get(const char* name) {
    W* w = dynamic_cast<W*>(window.Control(T(name)));
    if (!w) {
      ADD_FAILURE() << "no control " << name;
      std::abort();
    }
    return *w;
  }
};

QRect ToQRect(const Rect& r) { return QRect(r.x, r.y, r.width, r.height); }

TEST(Window, EveryControlStandsAsDefined) {
  Fixture f;
  const WindowDefinition& def = MainWindowDefinition();
  EXPECT_EQ(f.window.size(), QSize(def.client_width, def.client_height));
  // Equal minimum and maximum sizes mean the window cannot be resized.
  EXPECT_EQ(f.window.minimumSize(), f.window.maximumSize());
  EXPECT_FALSE(f.window.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(f.window.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(f.window.windowTitle().isEmpty());
  EXPECT_FALSE(f.window.windowIcon().isNull());
  const QRect screen = f.window.screen()->geometry();
  // The frame is centred using the outer size; for example a 1920-pixel-wide screen and an outer
  // width of 400 put the frame's left edge at 760.
  EXPECT_EQ(f.window.frameGeometry().topLeft(),
            QPoint((screen.width() - def.outer_width) / 2, (screen.height() - def.outer_height) / 2));
  // A font for the Chinese texts is installed: the window's face, with a
  // real bold; the window and its tab headers use the default GUI font.
  EXPECT_TRUE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).contains(QString::fromLatin1(kWindowFace)));
  EXPECT_TRUE(QFontDatabase::styles(QString::fromLatin1(kWindowFace)).contains(QStringLiteral("Bold")));
  EXPECT_EQ(f.window.font(), FontFor(kDefaultGuiFont));
  EXPECT_EQ(f.window.tabs().bar().font(), FontFor(kDefaultGuiFont));
  EXPECT_EQ(f.window.tabs().bar().tabText(0), Q("找找我的数字"));
  EXPECT_EQ(f.window.tabs().bar().tabText(1), Q("看看那儿的情况"));
  EXPECT_EQ(f.window.tabs().current(), 0);

  for (const ControlDefinition& c : def.controls) {
    SCOPED_TRACE(Cp936ToUtf8(c.name));
    QWidget* w = f.window.Control(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->objectName(), QStringFromText(c.name));
    // isHidden reflects the widget's own flag, whether or not its page is shown, as
    // visible_at_start does.
    EXPECT_EQ(!w->isHidden(), c.visible_at_start);
    // Places in the definition are in the tab control's coordinates for page controls, so those
    // are measured from it.
    QWidget* reference = c.parent == ControlParent::kWindow ? static_cast<QWidget*>(&f.window) : &f.window.tabs();
    const QRect place = ToQRect(c.place);
    // A label's box is its defined place; its geometry may be larger to hold longer text.
    if (auto* label = dynamic_cast<PlainLabel*>(w)) {
      ASSERT_EQ(c.kind, ControlKind::kLabel);
      EXPECT_EQ(label->box(), place);
      EXPECT_TRUE(label->geometry().contains(label->box()));
      EXPECT_EQ(label->text(), Text(c.text_at_start));
      EXPECT_EQ(label->color(), QColor::fromRgb(c.color));
      EXPECT_EQ(label->word_wrap(), c.word_wrap);
    } else {
      EXPECT_EQ(QRect(w->mapTo(reference, QPoint(0, 0)), w->size()), place);
      // The tab control has no text of its own to compare.
      if (c.kind != ControlKind::kTabControl) {
        EXPECT_EQ(f.window.controls().ReadText(c.name), Text(c.text_at_start));
      }
    }
    if (c.parent != ControlParent::kWindow) {
      EXPECT_EQ(w->parentWidget(), &f.window.tabs().page(c.parent == ControlParent::kFirstPage ? 0 : 1));
    }
    // Every control's font is the window's face, chosen by name and found.
    const QFont font = w->font();
    EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(kWindowFace));
    if (c.font.is_default_gui_font()) {
      EXPECT_EQ(font, FontFor(kDefaultGuiFont));
      EXPECT_EQ(font.pixelSize(), kDefaultGuiPixelSize);
    } else {
      EXPECT_EQ(font.pixelSize(), c.font.pixel_size);
      EXPECT_EQ(font.weight(), c.font.weight);
    }
    switch (c.kind) {
      case ControlKind::kButton:
        EXPECT_NE(dynamic_cast<QPushButton*>(w), nullptr);
        break;
      case ControlKind::kEditBox:
        if (c.edit_style == EditStyle::kMultiLine) {
          ASSERT_NE(dynamic_cast<QPlainTextEdit*>(w), nullptr);
          EXPECT_EQ(dynamic_cast<QPlainTextEdit*>(w)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        } else if (c.edit_style == EditStyle::kSingleLine) {
          ASSERT_NE(dynamic_cast<QLineEdit*>(w), nullptr);
          // 1 << 30 is over a billion characters, so a single-line box has no practical limit.
          EXPECT_GE(dynamic_cast<QLineEdit*>(w)->maxLength(), 1 << 30);
        } else {
          ASSERT_NE(dynamic_cast<IntegerBox*>(w), nullptr);
          EXPECT_EQ(dynamic_cast<IntegerBox*>(w)->style(), c.edit_style);
          // An integer box holds at most ten characters.
          EXPECT_EQ(dynamic_cast<IntegerBox*>(w)->maxLength(), 10);
        }
        break;
      default:
        break;
    }
  }

  // What a person sees at start: the first page's input row and no result
  // headings; the page box beyond the right-hand edge; the picture button
  // above the tab control.
  EXPECT_TRUE(f.Get<QWidget>("透明标签2").isVisible());
  // At start the first page is current and its input box holds the focus.
  EXPECT_TRUE(f.Get<QWidget>("编辑框1").isVisible());
  EXPECT_TRUE(f.Get<QWidget>("编辑框1").hasFocus());
  EXPECT_FALSE(f.Get<QWidget>("透明标签3").isVisible());
  EXPECT_FALSE(f.Get<QWidget>("编辑框3").isVisible());
  // A box at or beyond the window's width lies outside what can be seen.
  EXPECT_GE(f.Get<QWidget>("编辑框2").x(), f.window.width());
  auto& picture = f.Get<QPushButton>("按钮3");
  EXPECT_EQ(picture.iconSize(), QSize(48, 48));
  EXPECT_FALSE(picture.icon().isNull());
  // Qt stacks later children above earlier ones, so a higher index means the picture button is
  // drawn over the tab control.
  EXPECT_GT(f.window.children().indexOf(&picture), f.window.children().indexOf(&f.window.tabs()));
}

TEST(Window, ShowsTheSecondPageOnlyWhenChosen) {
  Fixture f;
  f.window.tabs().SetCurrent(1);
  EXPECT_FALSE(f.Get<QWidget>("编辑框1").isVisible());
  EXPECT_TRUE(f.Get<QWidget>("透明标签11").isVisible());
  EXPECT_TRUE(f.Get<QWidget>("编辑框3").isVisible());
  EXPECT_FALSE(f.Get<QWidget>("透明标签13").isVisible());
  EXPECT_FALSE(f.Get<QWidget>("编辑框4").isVisible());
}

// The lookup runs directly with its own fetch; the results must survive a trip to the other page
// and back.
TEST(Window, SwitchingPagesKeepsTextsAndVisibility) {
  Fixture f(testing::PositionFoundPage());
  f.Get<QLineEdit>("编辑框1").setText("926");
  LookUpPosition(
      f.window.controls(),
      [](const Text&, Text* headers) {
        *headers = testing::AnswerHeaders("200 OK");
        return testing::PositionFoundPage();
      },
      "http://x/");
  f.window.tabs().SetCurrent(1);
  f.window.tabs().SetCurrent(0);
  EXPECT_EQ(f.window.controls().ReadText(T("透明标签6")), Text("5"));
  // The edit box holds the whole fetched page converted to the program's code page.
  EXPECT_EQ(f.window.controls().ReadText(T("编辑框2")), Utf8ToCp936(testing::PositionFoundPage()));
  EXPECT_TRUE(f.Get<QWidget>("透明标签7").isVisible());
  EXPECT_TRUE(f.Get<QWidget>("透明标签15").isVisible());
}

TEST(Window, EditBoxesGiveBackTheBytesWritten) {
  Fixture f;
  // CR LF, a lone LF and a tab must all come back as the same bytes.
  const Text page = Utf8ToCp936(testing::Utf8(u8"<p>第一行</p>\r\n<p>\t第二行</p>\n\r\n"));
  for (const char* box : {"编辑框2", "编辑框4"}) {
    f.window.controls().WriteText(T(box), page);
    EXPECT_EQ(f.window.controls().ReadText(T(box)), page) << box;
  }
}

TEST(Window, LabelsDrawPlainTextBeyondTheirBox) {
  Fixture f;
  auto& position = f.Get<PlainLabel>("透明标签6");
  auto& before = f.Get<PlainLabel>("透明标签8");
  const Text long_digits = "<b>1234567890123456789012345678901234567890</b>";
  f.window.controls().WriteText(T("透明标签6"), long_digits);
  f.window.controls().WriteText(T("透明标签8"), long_digits);
  // The label shows the tags as text, so no markup is interpreted.
  EXPECT_EQ(position.shown_text(), QStringFromText(long_digits));  // no markup is interpreted
  // The left-aligned label grows to the right, the right-aligned one to the left.
  EXPECT_EQ(position.geometry().left(), position.box().left());
  EXPECT_GT(position.geometry().right(), position.box().right());
  EXPECT_EQ(before.geometry().right(), before.box().right());
  EXPECT_LT(before.geometry().left(), before.box().left());

  // Red pixels stand to the right of 透明标签6's box.
  const QImage picture = f.window.grab().toImage();
  // The box is in page coordinates, so it is moved by the page's offset in the window.
  const QRect box = position.box().translated(f.window.tabs().page(0).mapTo(&f.window, QPoint(0, 0)));
  int red = 0;
  for (int x = box.right() + 1; x < f.window.width(); ++x) {
    for (int y = box.top(); y <= box.bottom(); ++y) {
      const QColor c = picture.pixelColor(x, y);
      // A pixel counts as red when its red channel is above 200 and both others below 80.
      if (c.red() > 200 && c.green() < 80 && c.blue() < 80) ++red;
    }
  }
  EXPECT_GT(red, 10);
}

// The bounding box of the dark pixels (every channel below 160: the labels'
// black text, not their red) of a window picture within `area`, leaving out
// `leave_out`; empty when there are none.
QRect DarkPixelsBox(const QImage& picture, const QRect& area, const QRect& leave_out = QRect()) {
  QRect box;
  // Clipping to the picture keeps pixelColor within the image.
  const QRect within = area.intersected(picture.rect());
  for (int y = within.top(); y <= within.bottom(); ++y) {
    for (int x = within.left(); x <= within.right(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (c.red() < 160 && c.green() < 160 && c.blue() < 160 && !leave_out.contains(x, y)) {
        // Uniting with a null QRect gives the other rectangle, so the first dark pixel starts the
        // box.
        box = box.united(QRect(x, y, 1, 1));
      }
    }
  }
  return box;
}

// The drawn text measured on a picture of the window: ten digits before the
// place or the match fit their boxes and keep off their neighbours, and the
// second page's description ends inside its box (lines at the character
// height, digits half as wide as Chinese characters).
TEST(WindowText, DrawnTextStaysInItsBoxes) {
  {
    Fixture f(testing::LastPlacePage());
    f.window.tabs().SetCurrent(1);
    // setText bypasses the typing filter; the click then runs the lookup with the fixture's canned
    // page.
    f.Get<IntegerBox>("编辑框3").setText(QStringLiteral("1000000000"));
    QTest::mouseClick(&f.Get<QPushButton>("按钮2"), Qt::LeftButton);
    // This confirms the canned page's ten digits reached the label before anything is measured.
    ASSERT_EQ(f.window.controls().ReadText(T("透明标签21")), Text("1527504551"));
    const QImage picture = f.window.grab().toImage();
    const QPoint page = f.window.tabs().page(1).mapTo(&f.window, QPoint(0, 0));
    const QRect before = f.Get<PlainLabel>("透明标签21").box().translated(page);
    const QRect digit = f.Get<PlainLabel>("透明标签19").box().translated(page);
    const QRect after = f.Get<PlainLabel>("透明标签20").box().translated(page);
    // The area runs from the left of the digits' box up to the box after the red digit; the red
    // digit itself is not dark, so only black ink is found.
    const QRect digits = DarkPixelsBox(picture, QRect(QPoint(before.left(), before.top()), QPoint(after.left() - 1, before.bottom())));
    ASSERT_FALSE(digits.isEmpty());
    EXPECT_GE(digits.left(), before.left());
    EXPECT_LT(digits.right(), digit.left()) << "the digits before the place reach into the red digit's box";

    const QRect description = f.Get<PlainLabel>("透明标签11").box().translated(page);
    // The top of the input row bounds the search below the description.
    const int input_row = f.Get<QWidget>("编辑框3").mapTo(&f.window, QPoint(0, 0)).y();
    const QRect text = DarkPixelsBox(
        picture, QRect(QPoint(description.left() - 4, description.top()), QPoint(description.right() + 4, input_row - 1)),
        f.Get<QWidget>("按钮3").geometry());
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(description.contains(text)) << "the description's ink " << text.top() << ".." << text.bottom()
                                            << " does not end inside its box " << description.top() << ".."
                                            << description.bottom();
  }
  {
    Fixture f(testing::PositionFoundWithTenDigitsBeforePage());
    f.Get<IntegerBox>("编辑框1").setText(QStringLiteral("0926"));
    QTest::mouseClick(&f.Get<QPushButton>("按钮1"), Qt::LeftButton);
    ASSERT_EQ(f.window.controls().ReadText(T("透明标签8")), Text("6609628049"));
    const QImage picture = f.window.grab().toImage();
    const QPoint page = f.window.tabs().page(0).mapTo(&f.window, QPoint(0, 0));
    const QRect heading = f.Get<PlainLabel>("透明标签7").box().translated(page);
    const QRect before = f.Get<PlainLabel>("透明标签8").box().translated(page);
    const QRect looked_for = f.Get<PlainLabel>("透明标签9").box().translated(page);
    // The area lies between the heading and the looked-for digits, across the rows of the ten
    // digits.
    const QRect digits =
        DarkPixelsBox(picture, QRect(QPoint(heading.right() + 1, before.top()), QPoint(looked_for.left() - 1, before.bottom())));
    ASSERT_FALSE(digits.isEmpty());
    EXPECT_TRUE(before.contains(digits)) << "the digits before the match leave their box: " << digits.left() << ".."
                                         << digits.right();
  }
}

// Moves the focus away from the box, as a click on a button does.
void LeaveBox(Fixture& f, QWidget& box) {
  box.setFocus();
  // Focus changes arrive through the event loop, so qWaitFor keeps it running until they have
  // happened.
  ASSERT_TRUE(QTest::qWaitFor([&] { return box.hasFocus(); }));
  // The button must be on the current page, because a hidden widget cannot take the focus.
  QWidget& away = f.window.tabs().current() == 0 ? f.Get<QWidget>("按钮1") : f.Get<QWidget>("按钮2");
  away.setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return away.hasFocus(); }));
}

TEST(IntegerBoxWidget, RefusesTypedCharactersButNotPastedOnes) {
  Fixture f;
  auto& box = f.Get<IntegerBox>("编辑框1");
  box.setFocus();
  QTest::keyClicks(&box, "9a2.6 x");
  // Only digits and "-" pass when typed, so "9a2.6 x" leaves "926".
  EXPECT_EQ(box.text(), QStringLiteral("926"));
  QTest::keyClick(&box, Qt::Key_Backspace);
  EXPECT_EQ(box.text(), QStringLiteral("92"));
  QTest::keyClicks(&box, "-345678901");  // the eleventh character is refused
  // "92" plus the first eight typed characters make ten, so the last two are dropped.
  EXPECT_EQ(box.text(), QStringLiteral("92-3456789"));

  // A character outside the basic plane, and text composed by an input method.
  box.clear();
  // A key event whose text lies outside the basic plane is refused.
  QKeyEvent smile(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUcs4(U"\U0001F600"));
  QApplication::sendEvent(&box, &smile);
  QInputMethodEvent composed;
  composed.setCommitString(Q("4中a-5"));
  QApplication::sendEvent(&box, &composed);
  // Composed text is filtered like typed text: "4中a-5" keeps "4-5".
  EXPECT_EQ(box.text(), QStringLiteral("4-5"));

  box.clear();
  QApplication::clipboard()->setText(QStringLiteral("12ab"));
  QTest::keySequence(&box, QKeySequence::Paste);
  // Pasted text passes unfiltered, letters included.
  EXPECT_EQ(box.text(), QStringLiteral("12ab"));
  box.clear();
  QApplication::clipboard()->setText(QStringLiteral("1234567890123"));
  QTest::keySequence(&box, QKeySequence::Paste);
  // The ten-character limit still applies to pasting: thirteen digits keep their first ten.
  EXPECT_EQ(box.text(), QStringLiteral("1234567890"));
}

TEST(IntegerBoxWidget, RewritesOnLosingTheFocus) {
  struct Case {
    const char* typed;
    const char* first_box;   // 编辑框1, the digits looked for
    const char* second_box;  // 编辑框3, a place
  };
  // The first box keeps leading zeros and cuts the text at the first character it cannot keep; the
  // second box drops leading zeros, empties a lone zero and clamps "9999999999" to 2147483647.
  const Case cases[] = {
      {"0926", "0926", "926"},          {"0", "0", ""},       {"000", "000", ""},
      {"-", "", ""},                    {"12-3", "12", "12"}, {"9999999999", "9999999999", "2147483647"},
      {"1000000000", "1000000000", "1000000000"}, {"-999999999", "-999999999", "-999999999"},
      {"12ab", "12", "12"},           {"+0926", "0926", "926"},
  };
  // One window serves every case; each case writes the box on both pages.
  Fixture f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    for (int page : {0, 1}) {
      f.window.tabs().SetCurrent(page);
      auto& box = f.Get<IntegerBox>(page == 0 ? "编辑框1" : "编辑框3");
      // setText bypasses the typing filter, so letters and "+" reach the rewrite on leaving.
      box.setText(QString::fromLatin1(k.typed));
      LeaveBox(f, box);
      EXPECT_EQ(box.text(), QString::fromLatin1(page == 0 ? k.first_box : k.second_box));
    }
  }
}

TEST(IntegerBoxWidget, OpeningTheContextMenuIsNotLeaving) {
  Fixture f;
  auto& box = f.Get<IntegerBox>("编辑框1");
  box.setFocus();
  box.setText(QStringLiteral("12ab"));
  // A focus loss for a popup, as when a context menu opens, leaves the text as it is.
  QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
  QApplication::sendEvent(&box, &popup);
  EXPECT_EQ(box.text(), QStringLiteral("12ab"));
  LeaveBox(f, box);
  EXPECT_EQ(box.text(), QStringLiteral("12"));
}

TEST(IntegerBoxWidget, CaretStandsWhereTheSelectionBegan) {
  Fixture f;
  f.window.tabs().SetCurrent(1);
  auto& box = f.Get<IntegerBox>("编辑框3");
  box.setFocus();
  QTest::keyClicks(&box, "00926");
  // The selection starts at character 1, and the caret returns there after "00926" becomes "926".
  box.setSelection(1, 2);
  LeaveBox(f, box);
  EXPECT_EQ(box.text(), QStringLiteral("926"));
  EXPECT_EQ(box.cursorPosition(), 1);
}

TEST(IntegerBoxWidget, ClickReadsTheRewrittenText) {
  Fixture f(testing::DigitsFoundPage());
  f.window.tabs().SetCurrent(1);
  auto& box = f.Get<IntegerBox>("编辑框3");
  box.setFocus();
  QApplication::clipboard()->setText(QStringLiteral("12ab"));
  QTest::keySequence(&box, QKeySequence::Paste);
  // The click takes the focus from the box, so the pasted "12ab" becomes "12" before the handler
  // reads it, as the request shows.
  QTest::mouseClick(&f.Get<QPushButton>("按钮2"), Qt::LeftButton);
  EXPECT_EQ(f.asked, std::vector<std::string>{"http://service.test/getNumber.do?index=12"});
  EXPECT_EQ(box.text(), QStringLiteral("12"));
}

TEST(Window, PictureButtonOpensTheProfileAndNothingElse) {
  Fixture f;
  // No window or modal box may appear, so the count of top-level windows is taken first.
  const auto top_levels = QApplication::topLevelWidgets().size();
  QTest::mouseClick(&f.Get<QPushButton>("按钮3"), Qt::LeftButton);
  EXPECT_EQ(f.opened, std::vector<std::string>{"https://profile.test/me"});
  EXPECT_TRUE(f.asked.empty());
  EXPECT_EQ(QApplication::topLevelWidgets().size(), top_levels);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(FatalBox, ShowsTheErrorAndEndsTheProcess) {
  // The death test runs the block in a child process. FatalError shows a modal box; the zero-delay
  // timer runs once that box's event loop runs, checks it, writes the verdict that the expected
  // output must match and clicks OK; the process must then end with code 255.
  EXPECT_EXIT(
      {
        InstallFatalBox();
        QTimer::singleShot(0, [] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          // With no modal box the child ends with code 3, which fails the expected exit code.
          if (!box) std::_Exit(3);
          // Plain text format keeps the angle-bracketed message from being read as markup.
          const bool ok = box->windowTitle() == Q("错误") && box->icon() == QMessageBox::Critical &&
                          box->standardButtons() == QMessageBox::Ok && box->textFormat() == Qt::PlainText &&
                          box->text().startsWith(Q("运行时出错!")) &&
                          box->text().contains(Q("<不是标记>"));
          std::fprintf(stderr, ok ? "box as expected\n" : "box differs\n");
          box->button(QMessageBox::Ok)->click();
        });
        FatalError(1, T("<不是标记>"), 7, 8);
      },
      ::testing::ExitedWithCode(255), "box as expected");
}

TEST(WindowEndToEnd, FindsTheDigitsThroughTheLoopbackService) {
  testing::LoopbackServer server(std::string(testing::PositionFoundPage().view()));
  // The real FetchAnswer runs against a loopback server answering with the position-found page.
  MainWindow window(WindowServices{FetchAnswer, server.base_address(), nullptr, ""});
  window.ShowCentred();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  auto* box = dynamic_cast<IntegerBox*>(window.Control(T("编辑框1")));
  auto* button = dynamic_cast<QPushButton*>(window.Control(T("按钮1")));
  auto* position = dynamic_cast<PlainLabel*>(window.Control(T("透明标签6")));
  auto* heading = dynamic_cast<PlainLabel*>(window.Control(T("透明标签3")));
  ASSERT_TRUE(box && button && position && heading);
  box->setFocus();
  QTest::keyClicks(box, "926");
  QTest::mouseClick(button, Qt::LeftButton);

  EXPECT_EQ(position->text(), Text("5"));
  EXPECT_EQ(position->shown_text(), QStringLiteral("5"));
  EXPECT_EQ(heading->text(), T("在小数后"));
  EXPECT_TRUE(heading->isVisible());
  EXPECT_EQ(window.controls().ReadText(T("透明标签15")), T("0.012秒"));
  // Exactly one request is made, with the typed digits in its query.
  EXPECT_EQ(server.request_lines(), std::vector<std::string>{"GET /getNextIndex.do?number=926 HTTP/1.1"});

  // Leading zeros go to the service as typed.
  box->clear();
  box->setFocus();
  QTest::keyClicks(box, "0926");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(server.request_lines().back(), "GET /getNextIndex.do?number=0926 HTTP/1.1");
  // The first box keeps its leading zero after the click.
  EXPECT_EQ(box->text(), QStringLiteral("0926"));
}

// No service listening, and a service (or a proxy in front of it) that
// answers with a server error, show the failed request's heading; a refused
// query is a not-found.
TEST(WindowEndToEnd, FailedAndRefusedAnswers) {
  struct Case {
    const char* status;  // null: nothing listens
    const char* heading;
  };
  const Case cases[] = {
      {nullptr, "无法连接到服务器！"},
      {"503 Service Unavailable", "无法连接到服务器！"},
      {"502 Bad Gateway", "无法连接到服务器！"},
      {"400 Bad Request", "没找到！"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status ? k.status : "nothing listens");
    std::optional<testing::LoopbackServer> server;
    // An unused port is chosen first; when no status is given nothing listens there, so the
    // connection fails.
    std::string base = "http://127.0.0.1:" + std::to_string(testing::LoopbackServer::UnusedPort()) + "/";
    if (k.status) {
      // The server answers with that status line and a small HTML body.
      server.emplace("<html><body><h1>" + std::string(k.status) + "</h1></body></html>", k.status);
      base = server->base_address();
    }
    MainWindow window(WindowServices{FetchAnswer, base, nullptr, ""});
    window.ShowCentred();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.tabs().SetCurrent(1);
    auto* box = dynamic_cast<IntegerBox*>(window.Control(T("编辑框3")));
    box->setFocus();
    QTest::keyClicks(box, "5");
    QTest::mouseClick(dynamic_cast<QPushButton*>(window.Control(T("按钮2"))), Qt::LeftButton);
    // The heading label shows the failure or not-found text, and 透明标签18 stays hidden.
    EXPECT_EQ(window.controls().ReadText(T("透明标签13")), T(k.heading));
    EXPECT_TRUE(window.Control(T("透明标签13"))->isVisible());
    EXPECT_FALSE(window.Control(T("透明标签18"))->isVisible());
  }
}

}  // namespace
}  // namespace pl
