// Fits the main window's sizes into the screen's work area.
#include "window_size.h"

#include <algorithm>

namespace vetrio {
namespace {

int Fit(int asked, int available) { return available > 0 ? std::min(asked, available) : asked; }

}  // namespace

WindowExtents FitToWorkArea(Extent initial, Extent minimum, Extent work_area) {
  const Extent fitted_minimum{Fit(minimum.width, work_area.width), Fit(minimum.height, work_area.height)};
  // The initial size never falls below the (fitted) minimum either.
  const Extent fitted_initial{std::max(Fit(initial.width, work_area.width), fitted_minimum.width),
                              std::max(Fit(initial.height, work_area.height), fitted_minimum.height)};
  return {fitted_initial, fitted_minimum};
}

}  // namespace vetrio
