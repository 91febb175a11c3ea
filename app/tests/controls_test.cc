// The stop for a control name that the window definition lacks.
#include "app/controls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace pl {
namespace {

// The name is shown as UTF-8, readable on a terminal, whichever operation
// asked for it.
TEST(MemoryControls, UnknownNameStopsWithItsName) {
  const std::string message = "no control named " + Cp936ToUtf8("编辑框9") + " in the window definition";
  MemoryControls c;
  EXPECT_DEATH(c.ReadText("编辑框9"), ::testing::HasSubstr(message));
  EXPECT_DEATH(c.SetVisible("编辑框9", true), ::testing::HasSubstr(message));
}

}  // namespace
}  // namespace pl
