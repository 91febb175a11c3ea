// The window table itself: what every back end relies on.
#include "app/window_definition.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace pl {
namespace {

// Each name must be unique, and FindControl must return that very entry. Buttons must have
// distinct actions, exactly these three, and exactly one control may start with focus. An unknown
// name gives null.
TEST(WindowDefinition, NamesAreUniqueAndEachButtonRunsOneAction) {
  std::set<std::string> names;
  std::set<ButtonAction> actions;
  int focused = 0;
  for (const ControlDefinition& c : MainWindowDefinition().controls) {
    EXPECT_TRUE(names.insert(c.name).second) << Cp936ToUtf8(c.name);
    EXPECT_EQ(FindControl(c.name), &c);
    if (c.kind == ControlKind::kButton) {
      EXPECT_TRUE(actions.insert(c.action).second);
    }
    focused += c.focus_at_start;
  }
  EXPECT_EQ(actions, (std::set<ButtonAction>{ButtonAction::kLookUpPosition, ButtonAction::kLookUpDigits,
                                             ButtonAction::kOpenProfile}));
  EXPECT_EQ(focused, 1);
  EXPECT_EQ(FindControl("编辑框9"), nullptr);
}

TEST(WindowDefinition, CentredOnTheScreen) {
  // Half the spare room on each side, rounded down: (1024-517)/2 = 253 and (768-329)/2 = 219; a
  // window the size of the screen sits at 0,0.
  EXPECT_EQ(CentredOrigin(1024, 768, 517, 329), (Point{253, 219}));
  EXPECT_EQ(CentredOrigin(1920, 1080, 517, 329), (Point{701, 375}));
  EXPECT_EQ(CentredOrigin(517, 329, 517, 329), (Point{0, 0}));
}

// Page -1 stands for no page. Then only window-level controls show, while each page's controls
// show only with that page's index.
TEST(WindowDefinition, PagesByNumber) {
  struct Case {
    ControlParent parent;
    std::optional<int> page;
    bool shown_with_first, shown_with_second, shown_with_none;
  };
  const Case cases[] = {
      {ControlParent::kWindow, std::nullopt, true, true, true},
      {ControlParent::kFirstPage, 0, true, false, false},
      {ControlParent::kSecondPage, 1, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.parent));
    EXPECT_EQ(PageOf(c.parent), c.page);
    EXPECT_EQ(ShownWithPage(c.parent, 0), c.shown_with_first);
    EXPECT_EQ(ShownWithPage(c.parent, 1), c.shown_with_second);
    EXPECT_EQ(ShownWithPage(c.parent, -1), c.shown_with_none);
  }
}

}  // namespace
}  // namespace pl
