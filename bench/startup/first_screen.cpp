// Starts a program and prints the seconds from its start to its first complete
// screen: the moment its window first showed the picture it then kept.
//
//   ta_first_screen TITLE SETTLE_MS -- PROGRAM [ARGUMENTS...]
//
// It reads the window titled TITLE from the X server every few milliseconds. A
// picture counts as complete once it has not changed for SETTLE_MS and is not
// one plain colour (an empty window before the page paints). The program is
// then ended, with its whole process group. The program's own output goes to
// standard error.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto poll_interval = std::chrono::milliseconds(15);
constexpr auto give_up_after = std::chrono::seconds(60);

// A window may vanish between finding and reading it; such errors are not ours to report.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::optional<Window> find_window(Display* display, Window parent, const std::string& title) {
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &name) && name && title == name &&
        XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
      found = children[i];
    if (name) XFree(name);
    if (!found) found = find_window(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

struct Picture {
  std::uint64_t hash = 0;
  bool plain = true;  // every pixel the same colour
};

std::optional<Picture> read_picture(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Picture picture{.hash = 1469598103934665603ull};  // FNV-1a
  const unsigned long first = XGetPixel(image, 0, 0);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      picture.plain = picture.plain && pixel == first;
      picture.hash = (picture.hash ^ pixel) * 1099511628211ull;
    }
  }
  XDestroyImage(image);
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: %s TITLE SETTLE_MS -- PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  const std::string title = argv[1];
  const auto settle = std::chrono::milliseconds(std::atoi(argv[2]));
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_error);

  const auto started = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(STDERR_FILENO, STDOUT_FILENO);  // this program's output is the figure alone
    execvp(argv[4], argv + 4);
    std::perror(argv[4]);
    _exit(127);
  }
  setpgid(child, child);

  std::optional<Picture> last;
  Clock::time_point last_change;
  int status = 1;
  for (;;) {
    const auto now = Clock::now();
    if (now - started > give_up_after || waitpid(child, nullptr, WNOHANG) == child) {
      std::fprintf(stderr, "%s: no settled picture of \"%s\"\n", argv[4], title.c_str());
      break;
    }
    const std::optional<Window> window = find_window(display, DefaultRootWindow(display), title);
    const std::optional<Picture> picture = window ? read_picture(display, *window) : std::nullopt;
    if (picture && (!last || picture->hash != last->hash)) {
      last = picture;
      last_change = now;
    } else if (picture && !picture->plain && now - last_change >= settle) {
      std::printf("%.3f\n", std::chrono::duration<double>(last_change - started).count());
      status = 0;
      break;
    }
    std::this_thread::sleep_for(poll_interval);
  }
  kill(-child, SIGTERM);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  return status;
}
