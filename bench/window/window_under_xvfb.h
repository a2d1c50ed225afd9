#pragma once
// The real velmar window on an Xvfb display of the benchmark's own, with
// HOME, the XDG folders and the data key in a scratch folder: starting and
// ending the window, its processes, their memory, and a WebDriver session
// on it (the window's --automation mode, as the window tests drive it).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::bench {

using Environment = std::map<std::string, std::string>;

// An X server with software GL only (llvmpipe), on a free display number,
// and a session bus of its own, as a desktop has (without one every GLib
// process would autolaunch a bus of its own).
class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  ~XvfbDisplay();
  bool start(const std::string& screen = "1600x1000x24");
  const std::string& name() const { return name_; }  // ":N"
  const std::string& bus_address() const { return bus_; }

 private:
  pid_t pid_ = -1;
  pid_t bus_pid_ = -1;
  std::string name_;
  std::string bus_;
};

// The display every window of this benchmark program uses, started on first
// use and ended with the program; the program stops when it cannot start.
XvfbDisplay& bench_display();

// The scratch home of one window: HOME, data, cache, config. The homes of one
// benchmark share the data key file beside them (the store keeps the first
// key it reads for the life of the process).
struct WindowHome {
  std::filesystem::path root;
  std::filesystem::path workspace() const { return root / "data" / "com.velmar.app"; }
  std::filesystem::path data_key() const { return root.parent_path() / "data-key"; }
  // The environment the window starts with; SHELL is /bin/sh unless given.
  Environment environment(const XvfbDisplay& display, const Environment& extra = {}) const;
};

// Starts a program with exactly this environment, its output appended to log.
pid_t start_program(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                    const std::filesystem::path& log);

// The process and all its descendants, found through /proc.
std::vector<pid_t> process_tree(pid_t root);
std::string process_name(pid_t pid);

// SIGTERM, wait for it (SIGKILL after grace), then for its descendants to go.
void end_process(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

// PSS in KiB of each process of the tree (smaps_rollup), by process name.
// Shared library pages count a share for every process on the machine that
// maps them, so PSS falls when other WebKit programs run; the private pages
// (clean and dirty, the USS) are this window's alone.
std::map<std::string, long> pss_by_process(pid_t root);
std::map<std::string, long> private_by_process(pid_t root);
long total_kib(const std::map<std::string, long>& by_process);

// The PSS of a process tree, mapping by mapping (/proc/<pid>/smaps), summed
// by process name, by what the pages are, and by which file they are:
//   kind "program"   the process's executable file,
//        "library"   shared libraries (name: the library without its version),
//        "heap"      the malloc heap and anonymous memory (JavaScript heap,
//                    DOM, thread stacks other than the main one),
//        "shared"    shared-memory buffers (painted surfaces, memfd, /dev/shm),
//        "gpu"       device mappings (/dev/dri),
//        "file"      other mapped files (fonts, icon and locale caches),
//        "stack"     the main thread's stack, "kernel" [vdso] and the like.
struct MappingUse {
  std::string process;
  std::string kind;
  std::string name;
  bool operator<(const MappingUse& other) const {
    return std::tie(process, kind, name) < std::tie(other.process, other.kind, other.name);
  }
};
std::map<MappingUse, long> pss_by_mapping(pid_t root);

// A workspace with `count` chats of `messages` messages each (nothing when it
// exists); message `index` of chat `chat` is workspace_message(chat, index),
// plain text without Markdown.
struct WorkspaceMessage {
  std::string role;
  std::string text;
};
WorkspaceMessage workspace_message(int chat, int index);
void make_workspace(const WindowHome& home, int count, int messages = 1);

// The velmar executable of this build.
std::string velmar_program();

// WebKitGTK's own small browser (MiniBrowser), which shows a bare page beside
// which the window is measured; empty when it is not installed.
std::string bare_browser_program();

// The bench's own bare page (bare_page.cpp): one GTK window and one
// WebKitWebView with the window's web-process settings.
std::string bare_page_program();

// The built web interface the window embeds (ui/dist).
std::string interface_bundle();

// What a window benchmark needs and this machine lacks (Xvfb, the session
// bus, WebKit's driver), said in one line; empty when all are there.
std::string missing_window_tools();

// Real input on a display, as a user gives it (the XTEST extension: the X
// server makes the events, so the window cannot tell them from a mouse's), and
// the screen's pixels, for a window that runs without automation.
class DisplayInput {
 public:
  DisplayInput() = default;
  DisplayInput(const DisplayInput&) = delete;
  DisplayInput& operator=(const DisplayInput&) = delete;
  ~DisplayInput();
  bool open(const XvfbDisplay& display);
  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // The shown top-level window of this process on the screen; empty (width
  // 0) while it has none.
  Rect window_of(pid_t pid);
  void move(int x, int y);
  void click(int x, int y);
  // Wheel steps over the point where the pointer is; positive scrolls down.
  void wheel(int steps);
  // The screen's pixels in this rectangle, 32 bits each; empty when it cannot
  // be read.
  std::vector<unsigned> grab(const Rect& area);

 private:
  void* display_ = nullptr;  // the Xlib Display, kept out of this header
};

// How many pixels differ between two grabs of one rectangle (all when their
// sizes differ).
long pixels_changed(const std::vector<unsigned>& a, const std::vector<unsigned>& b);

// A WebDriver session on the window: WebKitWebDriver on a loopback port
// starts velmar --automation with the given environment.
class WindowDriver {
 public:
  WindowDriver() = default;
  WindowDriver(const WindowDriver&) = delete;
  WindowDriver& operator=(const WindowDriver&) = delete;
  ~WindowDriver() { stop(); }
  bool start(const Environment& env, const std::filesystem::path& log);
  // Another WebKitGTK program that accepts automation (the bare browser).
  bool start(const Environment& env, const std::filesystem::path& log, const std::string& program,
             const std::vector<std::string>& args);
  void stop();
  // The window process (the driver's child), or -1.
  pid_t window_pid() const;
  // The script's value; null when the call failed.
  nlohmann::json execute(const std::string& script, bool async = false, long timeout_seconds = 60);
  bool wait_for(const std::string& condition, std::chrono::seconds limit);

 private:
  pid_t driver_ = -1;
  std::string session_;
};

}  // namespace velmar::bench
