// What a click on each kind of button runs, the same for every back end.
#include "app/window_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controls.h"
#include "app/tests/canned_pages.h"
#include "app/tests/test_print.h"

namespace pl {
namespace {

// Services that answer every request with one page and record what was
// asked and what was opened.
struct Recorded {
  std::vector<std::string> asked;
  std::vector<std::string> opened;
  WindowServices Services(Bytes page, bool can_open) {
    WindowServices s;
    s.fetch = [this, page](const Text& url, Text* headers) {
      asked.push_back(url.str());
      *headers = testing::AnswerHeaders("200 OK");
      return page;
    };
    s.base_address = "http://service.test/";
    if (can_open) s.open_address = [this](const Text& address) { opened.push_back(address.str()); };
    s.profile_address = "https://profile.test/maker.html";
    return s;
  }
};

TEST(RunButtonAction, EachActionRunsItsHandlerOrOpensTheProfile) {
  struct Case {
    const char* name;
    ButtonAction action;
    Bytes page;
    bool can_open;
    std::vector<std::string> asked;
    std::vector<std::string> opened;
    const char* label;  // a result label the handler fills in, or null
    const char* label_text;
  };
  const Case cases[] = {
      {"position", ButtonAction::kLookUpPosition, testing::PositionFoundPage(), true,
       {"http://service.test/getNextIndex.do?number=926"}, {}, "透明标签6", "5"},
      {"digits", ButtonAction::kLookUpDigits, testing::DigitsFoundPage(), true,
       {"http://service.test/getNumber.do?index=5"}, {}, "透明标签19", "9"},
      {"profile", ButtonAction::kOpenProfile, testing::PositionFoundPage(), true,
       {}, {"https://profile.test/maker.html"}, "透明标签6", ""},
      {"profile, no way to open it", ButtonAction::kOpenProfile, testing::PositionFoundPage(), false,
       {}, {}, "透明标签6", ""},
      {"none", ButtonAction::kNone, testing::PositionFoundPage(), true, {}, {}, "透明标签19", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryControls controls;
    controls.WriteText("编辑框1", "926");
    controls.WriteText("编辑框3", "5");
    Recorded recorded;
    RunButtonAction(c.action, controls, recorded.Services(c.page, c.can_open));
    EXPECT_EQ(recorded.asked, c.asked);
    EXPECT_EQ(recorded.opened, c.opened);
    EXPECT_EQ(controls.ReadText(c.label), Text(c.label_text));
  }
}

}  // namespace
}  // namespace pl
