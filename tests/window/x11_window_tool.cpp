// Test helper: looks at and acts on a top-level X11 window the way a user's
// window manager would. No window manager runs under Xvfb, so the tests use
// this to find the program's window, read its size and size hints, try to
// shrink it, and close it with a real WM_DELETE_WINDOW.
//
//   x11-window-tool find TITLE TIMEOUT_MS   prints the id of the viewable window titled TITLE
//   x11-window-tool size ID                 prints "W H" (inner size)
//   x11-window-tool hints ID                prints "min W H max W H" (0 0 when not set)
//   x11-window-tool resize ID W H           asks for a new size
//   x11-window-tool close ID                sends WM_DELETE_WINDOW
//   x11-window-tool watch-light TITLE TIMEOUT_MS WATCH_MS
//                                           finds the window as soon as it is viewable, then looks at
//                                           its pixels again and again for WATCH_MS; prints
//                                           "frames N lightest F": F is the largest share of light
//                                           pixels any one look saw (0 to 1)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Windows come and go while we look (the program starting or closing); a
// window that vanished between two requests is simply not the one we want.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

int usage() {
  std::fprintf(stderr, "usage: x11-window-tool find TITLE TIMEOUT_MS | size ID | hints ID | resize ID W H | close ID |\n"
               "       watch-light TITLE TIMEOUT_MS WATCH_MS\n");
  return 2;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

std::string title_of(Display* d, Window w) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

Window find(Display* d, const std::string& title) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      if (viewable(d, children[i]) && title_of(d, children[i]) == title) found = children[i];
    }
    if (children) XFree(children);
  }
  return found;
}

// The share of light pixels in the window now (every 4th pixel of every 4th
// row is enough to tell a light window from a dark one), or -1 when the
// window cannot be read.
double light_share(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.width <= 0 || a.height <= 0) return -1;
  XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return -1;
  long light = 0, seen = 0;
  for (int y = 0; y < a.height; y += 4) {
    for (int x = 0; x < a.width; x += 4) {
      const unsigned long p = XGetPixel(image, x, y);
      const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      light += (r + g + b) / 3 > 180;
      ++seen;
    }
  }
  XDestroyImage(image);
  return seen ? static_cast<double>(light) / seen : -1;
}

}  // namespace

int run(Display* d, int argc, char** argv) {
  const std::string op = argv[1];
  if (op == "find" && argc == 4) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[3]));
    while (true) {
      if (Window w = find(d, argv[2])) {
        std::printf("0x%lx\n", w);
        return 0;
      }
      if (std::chrono::steady_clock::now() > deadline) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (op == "watch-light" && argc == 5) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[3]));
    Window w = 0;
    while (!(w = find(d, argv[2]))) {
      if (std::chrono::steady_clock::now() > deadline) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[4]));
    int frames = 0;
    double lightest = 0;
    while (std::chrono::steady_clock::now() < end) {
      const double share = light_share(d, w);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (share < 0) continue;
      ++frames;
      if (share > lightest) lightest = share;
    }
    std::printf("frames %d lightest %.3f\n", frames, lightest);
    return 0;
  }
  const Window w = std::strtoul(argv[2], nullptr, 0);
  if (op == "size" && argc == 3) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 1;
    std::printf("%d %d\n", a.width, a.height);
    return 0;
  }
  if (op == "hints" && argc == 3) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(d, w, &hints, &supplied)) return 1;
    const bool min = hints.flags & PMinSize, max = hints.flags & PMaxSize;
    std::printf("min %d %d max %d %d\n", min ? hints.min_width : 0, min ? hints.min_height : 0,
                max ? hints.max_width : 0, max ? hints.max_height : 0);
    return 0;
  }
  if (op == "resize" && argc == 5) {
    XResizeWindow(d, w, std::atoi(argv[3]), std::atoi(argv[4]));
    XSync(d, False);
    return 0;
  }
  if (op == "close" && argc == 3) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    return 0;
  }
  return usage();
}

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  // A busy server (a program starting while another is being torn down)
  // can turn a connection away for a moment: try again for a few seconds.
  Display* d = XOpenDisplay(nullptr);
  for (int tries = 0; !d && tries < 60; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    d = XOpenDisplay(nullptr);
  }
  if (!d) {
    std::fprintf(stderr, "x11-window-tool: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const int code = run(d, argc, argv);
  XCloseDisplay(d);
  return code;
}
