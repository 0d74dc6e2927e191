// The main window's initial and minimum sizes against the screen's work area.
#include "window_size.h"

#include <gtest/gtest.h>

namespace vetrio {
namespace {

TEST(WindowSizeTest, FitsTheWindowIntoTheWorkArea) {
  const Extent initial{1120, 760};
  const Extent minimum{860, 600};
  struct Case {
    const char* screen;
    Extent work_area;
    WindowExtents expected;
  };
  const Case cases[] = {
      {"a large screen keeps both sizes", {1920, 1040}, {{1120, 760}, {860, 600}}},
      {"exactly the initial size", {1120, 760}, {{1120, 760}, {860, 600}}},
      {"between minimum and initial: the initial shrinks", {1000, 700}, {{1000, 700}, {860, 600}}},
      {"1366x768 less a 40-pixel panel", {1366, 728}, {{1120, 728}, {860, 600}}},
      // 1280x720 at 150 %: 853x480 logical, less a 27-pixel top bar.
      {"smaller than the minimum: the largest size that fits", {853, 453}, {{853, 453}, {853, 453}}},
      {"only one side too small", {1600, 500}, {{1120, 500}, {860, 500}}},
      {"no work area known limits nothing", {0, 0}, {{1120, 760}, {860, 600}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitToWorkArea(initial, minimum, c.work_area), c.expected) << c.screen;
  }
}

}  // namespace
}  // namespace vetrio
