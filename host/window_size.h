// The main window's size against the screen it opens on.
#ifndef VETRIO_SRC_WINDOW_SIZE_H_
#define VETRIO_SRC_WINDOW_SIZE_H_

namespace vetrio {

struct Extent {
  int width = 0;
  int height = 0;
  bool operator==(const Extent&) const = default;
};

struct WindowExtents {
  Extent initial;  // the size to open with
  Extent minimum;  // the smallest size the user may drag it to
  bool operator==(const WindowExtents&) const = default;
};

// The initial and minimum sizes of a window that asks for `initial` and
// `minimum` on a screen whose work area (the screen less panels and docks) is
// `work_area`, all in one unit (logical pixels on GTK, physical on Windows).
// Each side is what was asked for, but never more than the work area: on a
// screen smaller than the minimum the window gets the largest size that fits.
// A work area that is not known (a side of 0 or less) limits nothing.
WindowExtents FitToWorkArea(Extent initial, Extent minimum, Extent work_area);

}  // namespace vetrio

#endif  // VETRIO_SRC_WINDOW_SIZE_H_
