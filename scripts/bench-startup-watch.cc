// Starts a program and measures it for the start-up benchmark: the time from
// exec until its window first shows the page's own drawing (the first frame
// with more than a few colours: before the page script has drawn, the window
// is one flat background), then, after a pause, the summed PSS and RSS of the
// program and every process under it. Prints one line of JSON and ends the
// program.
//
// Usage: bench-startup-watch SETTLE_MS TIMEOUT_MS PROGRAM [ARG...]
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The top-level window whose _NET_WM_PID is `pid` (GTK sets it), or 0.
Window FindWindow(Display* display, pid_t pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success && data != nullptr) {
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        XWindowAttributes attributes;
        // GTK also makes unmapped helper windows with the same pid.
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
          found = children[i];
        }
      }
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Counts distinct colours on 16 rows across the window, up to `enough`.
// Whole rows, not the whole window: cheap enough to poll often without
// taking the CPU from the program being measured.
int Colours(Display* display, Window window, int enough) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return 0;
  std::set<unsigned long> seen;
  for (int row = 1; row <= 16 && static_cast<int>(seen.size()) < enough; ++row) {
    const int y = attributes.height * row / 17;
    XImage* image = XGetImage(display, window, 0, y, static_cast<unsigned>(attributes.width), 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    for (int x = 0; x < attributes.width; ++x) seen.insert(XGetPixel(image, x, 0));
    XDestroyImage(image);
  }
  return static_cast<int>(seen.size());
}

std::vector<int> Tree(int root) {
  std::map<int, std::vector<int>> children;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    children[parent].push_back(pid);
  }
  closedir(proc);
  std::vector<int> all = {root};
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const int child : children[all[i]]) all.push_back(child);
  }
  return all;
}

// kB of Pss and Rss of one process, from smaps_rollup.
std::pair<long, long> Memory(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0, pss = 0, rss = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    fields >> key >> value;
    if (key == "Pss:") pss = value;
    if (key == "Rss:") rss = value;
  }
  return {pss, rss};
}

std::string Name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: bench-startup-watch SETTLE_MS TIMEOUT_MS PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  const int settle_ms = std::atoi(argv[1]);
  const int timeout_ms = std::atoi(argv[2]);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  // Windows come and go while we look (GTK's short-lived helpers): ignore those errors.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[3], argv + 3);
    _exit(127);
  }
  const auto elapsed_ms = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  Window window = 0;
  double ready_ms = -1;
  while (elapsed_ms() < timeout_ms) {
    if (window == 0) window = FindWindow(display, pid);
    if (window != 0 && Colours(display, window, 8) >= 8) {
      ready_ms = elapsed_ms();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  long pss = 0, rss = 0;
  std::string names;
  const std::vector<int> tree = Tree(pid);
  for (const int member : tree) {
    const auto [p, r] = Memory(member);
    pss += p;
    rss += r;
    names += (names.empty() ? "" : ",") + Name(member);
  }
  std::printf("{\"ready_ms\":%.1f,\"pss_kib\":%ld,\"rss_kib\":%ld,\"processes\":\"%s\"}\n", ready_ms, pss, rss,
              names.c_str());
  std::fflush(stdout);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // WebKit's helpers end once their parent has; wait for them so runs do not overlap.
  for (int i = 0; i < 100; ++i) {
    bool any = false;
    for (const int member : tree) any = any || (member != pid && kill(member, 0) == 0);
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(display);
  return ready_ms < 0 ? 3 : 0;
}
