// first_render_driver: starts a program on the X display in DISPLAY, waits for its first
// top-level window to show the page (the centre of its lower half turns from the toolkit's
// light background to the page's dark one), waits a settle time, then measures the
// proportional set size of the program and every process below it. Prints
// "<milliseconds to first render> <PSS in KiB>" and ends the programs.
//   first_render_driver SETTLE_MS PROGRAM [ARGS...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Windows come and go while they are sampled; a vanished one is simply skipped.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// True when most sampled pixels of the window's lower half are dark.
bool shows_dark_page(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
    if (attributes.width < 200 || attributes.height < 200) return false;
    int x = attributes.width / 4, y = attributes.height / 2;
    int width = attributes.width / 2, height = attributes.height * 2 / 5;
    XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    int dark = 0, total = 0;
    for (int row = 0; row < height; row += 16) {
        for (int column = 0; column < width; column += 16) {
            unsigned long pixel = XGetPixel(image, column, row);
            int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
            dark += (r + g + b) < 180;
            ++total;
        }
    }
    XDestroyImage(image);
    return total > 0 && dark * 10 >= total * 8;
}

bool any_window_rendered(Display* display) {
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) found = shows_dark_page(display, children[i]);
    if (children) XFree(children);
    return found;
}

std::vector<pid_t> tree_of(pid_t top) {
    std::vector<pid_t> tree{top};
    std::set<pid_t> known{top};
    bool grew = true;
    while (grew) {
        grew = false;
        DIR* proc = opendir("/proc");
        if (!proc) break;
        while (dirent* entry = readdir(proc)) {
            pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0 || known.count(pid)) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            pid_t ppid;
            rest >> state >> ppid;
            if (known.count(ppid)) {
                known.insert(pid);
                tree.push_back(pid);
                grew = true;
            }
        }
        closedir(proc);
    }
    return tree;
}

long pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value >> unit;
            return value;
        }
        rollup.ignore(1 << 16, '\n');
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_render_driver SETTLE_MS PROGRAM [ARGS...]\n");
        return 64;
    }
    int settle_ms = std::atoi(argv[1]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);
    auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    setpgid(child, child);
    bool rendered = false;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (any_window_rendered(display)) {
            rendered = true;
            break;
        }
        int status;
        if (waitpid(child, &status, WNOHANG) == child) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    long pss = 0;
    if (rendered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
        for (pid_t pid : tree_of(child)) pss += pss_kib(pid);
    }
    kill(-child, SIGTERM);
    for (pid_t pid : tree_of(child)) kill(pid, SIGTERM);
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    if (!rendered) {
        std::fprintf(stderr, "no window showed the page\n");
        return 1;
    }
    std::printf("%.1f %ld\n", ms, pss);
    return 0;
}
