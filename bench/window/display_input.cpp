// Input and pixels through Xlib, apart from the other helpers: Xlib's macros
// (None, Status, Bool) would clash with their headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <thread>

#include "window_under_xvfb.h"

namespace velmar::bench {

namespace {

// Finds a process's window on an X display, drives it with XTEST pointer motion, clicks and wheel
// steps, and reads the screen's pixels back so that two pictures can be compared. The other calls
// hand the connection made by open straight to Xlib, so open has to succeed first. Positions are
// in root window coordinates throughout: the rectangle from window_of can go to grab unchanged,
// while a point inside the window needs its left and top added before a click.
Display* x(void* display) { return static_cast<Display*>(display); }

// The pid GTK records on each of its top-level windows.
long window_pid(Display* display, Window window) {
  // True asks only for an atom that exists already; 0 means no client has named this property yet,
  // so no window can carry it.
  const Atom property = XInternAtom(display, "_NET_WM_PID", True);
  if (property == 0) return -1;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
          Success &&
      data != nullptr) {
    // Xlib returns format 32 items as C longs, 8 bytes each on 64-bit Linux, so reading through a
    // 32-bit type would not match its layout.
    if (format == 32 && count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  return pid;
}

}  // namespace

DisplayInput::~DisplayInput() {
  if (display_ != nullptr) XCloseDisplay(x(display_));
}

bool DisplayInput::open(const XvfbDisplay& display) {
  display_ = XOpenDisplay(display.name().c_str());
  if (display_ == nullptr) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  return XTestQueryExtension(x(display_), &event, &error, &major, &minor) == True;
}

DisplayInput::Rect DisplayInput::window_of(pid_t pid) {
  Rect found;
  Display* display = x(display_);
  Window root = DefaultRootWindow(display), parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
    if (window_pid(display, children[i]) != pid) continue;
    Window child = 0;
    int left = 0, top = 0;
    // The window's own origin, 0,0, is translated to get where its contents start on the root,
    // inside any border.
    XTranslateCoordinates(display, children[i], root, 0, 0, &left, &top, &child);
    // Its largest, should the process show more than one.
    if (attributes.width * attributes.height > found.width * found.height)
      found = {left, top, attributes.width, attributes.height};
  }
  if (children != nullptr) XFree(children);
  return found;
}

void DisplayInput::move(int left, int top) {
  XTestFakeMotionEvent(x(display_), DefaultScreen(x(display_)), left, top, CurrentTime);
  // Waits until the server has processed the motion; without it the request could stay in Xlib's
  // output buffer.
  XSync(x(display_), False);
}

void DisplayInput::click(int left, int top) {
  // XTEST button events carry no position and land wherever the pointer is.
  move(left, top);
  // A press and a release apart, as a hand makes them.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(x(display_), 1, True, CurrentTime);
  XSync(x(display_), False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  XTestFakeButtonEvent(x(display_), 1, False, CurrentTime);
  XSync(x(display_), False);
}

void DisplayInput::wheel(int steps) {
  // X reports wheel steps as buttons: 4 is up, 5 is down. So wheel(-40) presses and releases
  // button 4 forty times.
  const unsigned button = steps > 0 ? 5 : 4;
  for (int i = 0; i < (steps > 0 ? steps : -steps); ++i) {
    XTestFakeButtonEvent(x(display_), button, True, CurrentTime);
    XTestFakeButtonEvent(x(display_), button, False, CurrentTime);
    XSync(x(display_), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

std::vector<unsigned> DisplayInput::grab(const Rect& area) {
  std::vector<unsigned> pixels;
  if (area.width <= 0 || area.height <= 0) return pixels;
  // Reading the root takes whatever is on screen there, overlapping windows included. The area
  // must lie wholly within the root, or the server answers BadMatch.
  XImage* image = XGetImage(x(display_), DefaultRootWindow(x(display_)), area.x, area.y,
                            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  pixels.reserve(static_cast<size_t>(area.width) * static_cast<size_t>(area.height));
  // Row by row: in an area 800 wide, column 5 of row 2 is at index 1605.
  for (int row = 0; row < area.height; ++row)
    for (int column = 0; column < area.width; ++column)
      pixels.push_back(static_cast<unsigned>(XGetPixel(image, column, row)));
  XDestroyImage(image);
  return pixels;
}

long pixels_changed(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
  // Pictures of different sizes count as wholly changed: an empty grab against 800 by 600 gives
  // 480000.
  if (a.size() != b.size()) return static_cast<long>(std::max(a.size(), b.size()));
  long changed = 0;
  for (size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i] ? 1 : 0;
  return changed;
}

}  // namespace velmar::bench
