#pragma once
// How the window's web process draws and caches. The defaults are the ones
// measured to keep the idle window small while the chat list still scrolls
// at the display's rate (bench/window-memory.md); VELMAR_WEB_PROCESS changes
// them on a machine where they misbehave, as a comma list of
//   acceleration=always|never   GPU compositing of the page
//   cache=viewer|document|browser   WebKit's cache model
//   memory-limit=<MiB>          the web process's memory-pressure limit
//                               (0: WebKit's own, a share of the RAM);
//                               nothing is ever killed over it
//   memory-conservative=<%>     the footprint, in percent of the limit, past
//   memory-strict=<%>           which WebKit drops caches / also collects the
//                               JavaScript heap and frees the allocators'
//                               pages (0: WebKit's own)
//   memory-poll=<seconds>       how often WebKit checks the footprint
//                               (0: WebKit's own)
//   quiet-release=<seconds>     how long after the user's last input the
//                               window process gives back the program's
//                               pages and the heap's free ones the work
//                               mapped (0: only once after the start)
// (memory-limit=0,memory-conservative=0,memory-strict=0: all WebKit's own.)
// Unknown or malformed entries are ignored. Under WebDriver automation (tests)
// the page is composited unless the variable says otherwise: the driver's
// screenshots wait for a composited frame and never come without one.
#include <cstdint>
#include <string_view>

namespace velmar::app::window {

enum class Acceleration { always, never };
enum class CacheModel { document_viewer, document_browser, web_browser };

struct WebProcessSettings {
  Acceleration acceleration = Acceleration::never;
  CacheModel cache = CacheModel::document_viewer;
  // WebKit checks the web process's footprint every poll (30 s); when it
  // passes the strict level it collects the JavaScript heap, drops compiled
  // code and gives the allocators' free pages back to the system, which they
  // otherwise keep after the garbage of opening chats is collected. 40 MiB
  // is about 15 above the idle window's footprint with chats, so it fires
  // after chats were opened and not idle (a level the page stays above
  // fires only once). The conservative level only drops caches, which
  // measured as nothing here.
  std::uint32_t memory_limit_mib = 100;
  std::uint32_t memory_conservative_percent = 30;
  std::uint32_t memory_strict_percent = 40;
  std::uint32_t memory_poll_seconds = 0;
  // Opening chats maps again about 5 MiB of the window's program that the
  // start gave back; a window left open after use held them until it ended.
  std::uint32_t quiet_release_seconds = 20;

  bool operator==(const WebProcessSettings&) const = default;
};

inline constexpr std::string_view kWebProcessVariable = "VELMAR_WEB_PROCESS";

// The defaults with the entries of `text` applied (text may be empty).
WebProcessSettings web_process_settings(std::string_view text, bool automation = false);

// The settings the variable chooses in this process's environment.
WebProcessSettings chosen_web_process_settings(bool automation);

// Painted on the CPU, the window needs no GL: GTK's GL start and WebKit's
// GL buffer sharing are switched off through their variables (a value the
// user set stands), which takes a GL start off the way to the first frame.
// Changes the environment, so it runs before any thread is started.
void skip_unused_gl(const WebProcessSettings& settings);

}  // namespace velmar::app::window
