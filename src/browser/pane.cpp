/*
 * Keeps a browser pane with tabs for each agent, built from native child views. Commands arrive in
 * `action`, which changes the agent's record under `panes_mutex_`; `layout` then puts the active
 * tab of a visible pane in its rectangle and moves the other tabs far off screen, where they stay
 * alive. Ports sit in a separate process-wide registry with its own lock, which also serves as the
 * list of agents with a pane. Calls to the views work on copied labels and bounds after
 * `panes_mutex_` is released, so code that follows such a call must look the record up again.
 */
#include "browser/pane.h"

#include <arpa/inet.h>
#include <cmath>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/utf8.h"
#include "browser/addresses.h"
#include "browser/downloads.h"
#include "store/upkeep/browser_profiles.h"

namespace velmar::browser {
namespace {

// Used for both x and y of a parked view, so it lies outside the window without being closed.
constexpr double kParked = -30000;

// A missing key, a value that is no number and an infinite or NaN value all give the fallback, so
// geometry built from a payload stays finite.
double number_or(const Json& payload, const char* key, double fallback) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return fallback;
  double value = it->get<double>();
  return std::isfinite(value) ? value : fallback;
}

std::string text_of(const Json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

platform::ViewRect bounds_of(const Json& payload) {
  platform::ViewRect r;
  r.x = number_or(payload, "x", 0);
  r.y = number_or(payload, "y", 0);
  // A missing or smaller size becomes 50, while x and y are taken as they come, negative values
  // included.
  r.w = std::max(number_or(payload, "w", 50), 50.0);
  r.h = std::max(number_or(payload, "h", 50), 50.0);
  return r;
}

// The port in the address stays 0, which makes the kernel pick a free one at bind; `getsockname`
// then reads back which one it was. The socket is closed whether or not that worked, and only the
// number leaves.
Result<uint16_t> reserve_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("No free local port for the browser");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0;
  ::close(fd);
  if (!ok) return fail("No free local port for the browser");
  return ntohs(addr.sin_port);
}

// The host without leading "www."; the whole address when it has none.
std::string site_of(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (size_t at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  // A bracketed IPv6 host has colons of its own, so it is left whole, along with any port after
  // it.
  if (!host.empty() && host.front() != '[') {
    if (size_t colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
  }
  if (host.empty()) return url;
  while (host.starts_with("www.")) host = host.substr(4);
  return host;
}

// `browser_pane_ports`, behind its own lock; never destroyed, so that a
// pane registry torn down late in the exit still finds it.
struct PanePorts {
  std::mutex mutex;
  std::map<std::string, uint16_t> ports;
};
PanePorts& pane_ports() {
  static auto* ports = new PanePorts;
  return *ports;
}

std::optional<uint16_t> pane_port(const std::string& agent_id) {
  auto& registry = pane_ports();
  std::lock_guard lock(registry.mutex);
  auto it = registry.ports.find(agent_id);
  if (it == registry.ports.end()) return std::nullopt;
  return it->second;
}

// No port removes the entry, which also takes the agent out of `agents()`.
void set_pane_port(const std::string& agent_id, std::optional<uint16_t> port) {
  auto& registry = pane_ports();
  std::lock_guard lock(registry.mutex);
  if (port) registry.ports[agent_id] = *port;
  else registry.ports.erase(agent_id);
}

}  // namespace

AgentBrowserPort agent_browser_port(const std::string& agent_id) {
  AgentBrowserPort found;
  found.port = pane_port(agent_id);  // the lock is not held during the connection test
  found.connected = found.port && store::loopback_port_accepts(*found.port);
  return found;
}

// Works byte by byte, so a letter of two UTF-8 bytes gives two underscores; "a.b" gives
// "agent-browser-a_b". The result names the pane's first tab and is the stem of the labels of
// later tabs.
std::string pane_label(std::string_view agent_id) {
  std::string out = "agent-browser-";
  for (char c : agent_id) {
    const bool plain = c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += plain ? c : '_';
  }
  return out;
}

BrowserPanes::BrowserPanes(std::shared_ptr<platform::ChildViews> views, EventEmitter emit)
    : views_(std::move(views)), emit_(std::move(emit)) {}

// The port registry outlives this object, so its entries have to be taken out here or `agents()`
// would go on listing these panes. This holds the panes lock while it takes the registry lock;
// code that takes both must keep that order.
BrowserPanes::~BrowserPanes() {
  std::lock_guard lock(panes_mutex_);
  for (const auto& [agent, state] : panes_) set_pane_port(agent, std::nullopt);
}

// Reads the port registry and not `panes_`, so it needs no panes lock. The list is a copy, which
// lets callers hide panes while they walk it.
std::vector<std::string> BrowserPanes::agents() {
  auto& registry = pane_ports();
  std::lock_guard lock(registry.mutex);
  std::vector<std::string> out;
  for (const auto& [agent, port] : registry.ports) out.push_back(agent);
  return out;
}

std::optional<BrowserPaneState> BrowserPanes::state(const std::string& agent_id) {
  std::lock_guard lock(panes_mutex_);
  auto it = panes_.find(agent_id);
  if (it == panes_.end()) return std::nullopt;
  return it->second;
}

// Without a record this gives the label a first tab would have, so callers still need to ask
// whether that view exists.
std::string BrowserPanes::active_label(const std::string& agent_id) {
  std::lock_guard lock(panes_mutex_);
  auto it = panes_.find(agent_id);
  return it == panes_.end() ? pane_label(agent_id) : it->second.active;
}

Json BrowserPanes::tabs_json(const std::string& agent_id) {
  std::vector<std::string> labels;
  std::string active;
  {
    std::lock_guard lock(panes_mutex_);
    auto it = panes_.find(agent_id);
    if (it == panes_.end()) {
      // With no record the first tab's label is still tried, but `active` stays empty, so such a
      // tab is listed as not active.
      labels = {pane_label(agent_id)};
    } else {
      labels = it->second.tabs;
      active = it->second.active;
    }
  }
  Json list = Json::array();
  for (const std::string& label : labels) {
    // A label can outlast its view, so tabs whose view is gone are left out of the list.
    if (!views_->exists(label)) continue;
    const std::string url = views_->current_url(label).value_or("");
    list.push_back({{"id", label}, {"url", url}, {"site", site_of(url)}, {"active", label == active}});
  }
  return list;
}

Json BrowserPanes::page_answer(const std::string& agent_id) {
  return {{"url", views_->current_url(active_label(agent_id)).value_or("")}, {"agentId", agent_id}};
}

// A parked page gets at least 1100 by 760: a pane of 400 by 300 is enlarged to that, one of 1600
// by 900 keeps its size.
void BrowserPanes::park(const std::string& label, const platform::ViewRect& bounds) {
  platform::ViewRect r{kParked, kParked, bounds.w, bounds.h};
  // The finite test has to come first, because `std::max` with NaN as its first argument returns
  // NaN.
  r.w = std::isfinite(r.w) ? std::max(r.w, 1100.0) : 1100.0;
  r.h = std::isfinite(r.h) ? std::max(r.h, 760.0) : 760.0;
  views_->place(label, r);
}

Result<void> BrowserPanes::layout(const std::string& agent_id) {
  BrowserPaneState copy;
  {
    std::lock_guard lock(panes_mutex_);
    auto it = panes_.find(agent_id);
    if (it == panes_.end()) return fail("The browser is not open");
    copy = it->second;
  }
  for (const std::string& label : copy.tabs) {
    if (!views_->exists(label)) continue;
    // In a hidden pane this fails for the active tab too, so all its tabs are parked.
    if (copy.visible && label == copy.active) {
      views_->place(label, {copy.bounds.x, copy.bounds.y, std::max(copy.bounds.w, 50.0), std::max(copy.bounds.h, 50.0)});
    } else {
      park(label, copy.bounds);
    }
  }
  return {};
}

void BrowserPanes::hide(const std::string& agent_id) {
  platform::ViewRect bounds{0, 0, 0, 0};
  std::vector<std::string> labels = {pane_label(agent_id)};
  {
    std::lock_guard lock(panes_mutex_);
    if (auto it = panes_.find(agent_id); it != panes_.end()) {
      bounds = it->second.bounds;
      labels = it->second.tabs;
      // Cleared before the views move, so a later "bounds" command lays the pane out off screen
      // and does not bring it back.
      it->second.visible = false;
    }
  }
  for (const std::string& label : labels) {
    if (views_->exists(label)) park(label, bounds);
  }
  views_->focus_main();
}

// The steps that can fail come before the port is registered and the record stored, so a failed
// start leaves neither behind.
Result<BrowserPaneState> BrowserPanes::create(const std::string& agent_id, const fs::path& profile,
                                              const std::string& address, const platform::ViewRect& bounds) {
  VELMAR_TRY(port, reserve_port());
  VELMAR_TRY_VOID(create_profile_folder(profile));
  auto checked = check_web_address(address);
  if (!checked) return fail("Invalid address");
  const std::string label = pane_label(agent_id);
  platform::ChildViewSpec spec{label, *checked, profile, agent_id, bounds};
  if (auto made = views_->create(spec); !made) return fail("Cannot open the browser: " + made.error().message);
  set_pane_port(agent_id, *port);
  // The 1 is the number for the next tab, so the first one added ends in "-t1"; the final true
  // marks the pane as visible.
  BrowserPaneState state{{label}, label, profile, bounds, 1, *port, true};
  std::lock_guard lock(panes_mutex_);
  panes_[agent_id] = state;
  return state;
}

// The address is checked before any pane is touched, so a bad one leaves the screen as it was.
Result<Json> BrowserPanes::show(const fs::path& root, const std::string& agent_id, const Json& payload) {
  VELMAR_TRY(profile, agent_profile_folder(root / "browser-pane", agent_id));
  std::optional<std::string> address;
  if (std::string url = text_of(payload, "url"); !url.empty()) {
    VELMAR_TRY(checked, check_web_address(url));
    address = std::move(*checked);
  }
  // Other agents' panes are parked first, so that one pane is on screen at a time; their tabs stay
  // open.
  for (const std::string& other : agents()) {
    if (other != agent_id) hide(other);
  }
  const platform::ViewRect bounds = bounds_of(payload);
  const std::optional<uint16_t> port = pane_port(agent_id);
  // A registered port is not enough: when the active tab's view is gone, the pane is made anew.
  if (!port || !views_->exists(active_label(agent_id))) {
    VELMAR_TRY(made, create(agent_id, *profile, address.value_or(std::string(kStartPage)), bounds));
    return Json{{"port", made->port}, {"url", views_->current_url(made->active).value_or(*address)}};
  }
  {
    // `layout` reads both values from the record, so they must be stored before it runs.
    std::lock_guard lock(panes_mutex_);
    if (auto it = panes_.find(agent_id); it != panes_.end()) {
      it->second.bounds = bounds;
      it->second.visible = true;
    }
  }
  VELMAR_TRY_VOID(layout(agent_id));
  // Without an address the pane comes back with the page it already had.
  if (address) {
    if (auto went = views_->navigate(active_label(agent_id), *address); !went) return fail("Cannot open the page");
  }
  return Json{{"port", *port}, {"url", views_->current_url(active_label(agent_id)).value_or("")}};
}

// The lock is taken twice, to reserve a label and later to record the tab, and is free while the
// view is being made.
Result<std::string> BrowserPanes::open_tab(const std::string& agent_id, std::string_view text) {
  VELMAR_TRY(address, check_web_address(text));
  std::string label;
  BrowserPaneState copy;
  {
    std::lock_guard lock(panes_mutex_);
    auto it = panes_.find(agent_id);
    if (it == panes_.end()) return fail("The browser is not open");
    if (it->second.tabs.size() >= kMaxTabs) return fail("The browser keeps at most 8 tabs; close one first");
    // The number only grows while the pane is open, so a closed tab's label is not given out
    // again: after "-t1" closes, the next tab is "-t2". A creation that fails uses up its number
    // as well.
    label = pane_label(agent_id) + "-t" + std::to_string(it->second.next_tab);
    ++it->second.next_tab;
    copy = it->second;
  }
  platform::ChildViewSpec spec{label, *address, copy.profile, agent_id,
                               {copy.bounds.x, copy.bounds.y, std::max(copy.bounds.w, 50.0), std::max(copy.bounds.h, 50.0)}};
  if (auto made = views_->create(spec); !made) return fail("Cannot open the tab: " + made.error().message);
  bool recorded = false;
  {
    std::lock_guard lock(panes_mutex_);
    // The pane may have been closed while the view was made. Unrecorded, the new view would be in
    // no tab list and "close" would not find it.
    if (auto it = panes_.find(agent_id); it != panes_.end()) {
      it->second.tabs.push_back(label);
      it->second.active = label;
      recorded = true;
    }
  }
  if (!recorded) {
    views_->close(label);  // the pane was closed meanwhile
    return fail("The browser is not open");
  }
  (void)layout(agent_id);
  if (!copy.visible) park(label, copy.bounds);
  // The event carries only the agent's id, not the tabs, and is skipped when no emitter was given.
  if (emit_) emit_("halyx:browser-tabs", Json{{"agentId", agent_id}});
  return label;
}

Result<Json> BrowserPanes::action(const fs::path& root, std::string_view action, const Json& raw) {
  // A payload that is no object is treated as an empty one, so each field simply counts as
  // missing.
  const Json payload = raw.is_object() ? raw : Json::object();
  const std::string agent_id = text_of(payload, "agentId");
  if (action == "show") {
    // Pane downloads read the folder without waiting for the store.
    return show(root, agent_id, payload);
  }
  if (action == "hide") {
    // Without an agent id every registered pane is hidden.
    if (!agent_id.empty()) {
      hide(agent_id);
    } else {
      for (const std::string& agent : agents()) hide(agent);
    }
    return Json(true);
  }
  if (action == "bounds") {
    {
      std::lock_guard lock(panes_mutex_);
      // Only the rectangle changes here; `layout` decides from the visible flag whether it is used
      // on screen or just for the parked size. For an agent without a pane, `layout` gives the
      // error.
      if (auto it = panes_.find(agent_id); it != panes_.end()) it->second.bounds = bounds_of(payload);
    }
    VELMAR_TRY_VOID(layout(agent_id));
    return Json(true);
  }
  if (action == "close") {
    std::vector<std::string> labels = {pane_label(agent_id)};
    // Port and record go before the views, so an `open_tab` still in progress finds no record and
    // closes its own view. Closing a pane that is not open also answers true.
    set_pane_port(agent_id, std::nullopt);
    {
      std::lock_guard lock(panes_mutex_);
      if (auto it = panes_.find(agent_id); it != panes_.end()) {
        labels = it->second.tabs;
        panes_.erase(it);
      }
    }
    for (const std::string& label : labels) {
      if (views_->exists(label)) views_->close(label);
    }
    views_->focus_main();
    return Json(true);
  }
  if (action == "tabs") return Json{{"tabs", tabs_json(agent_id)}};
  if (action == "newTab") {
    std::string text(trim_unicode(text_of(payload, "url")));
    if (text.empty()) text = kStartPage;
    VELMAR_TRY(opened, open_tab(agent_id, text));
    return Json{{"tabs", tabs_json(agent_id)}};
  }
  if (action == "closeTab" || action == "selectTab") {
    const std::string tab = text_of(payload, "tab");
    std::optional<std::string> closed;
    {
      std::lock_guard lock(panes_mutex_);
      auto it = panes_.find(agent_id);
      if (it == panes_.end()) return fail("The browser is not open");
      auto& tabs = it->second.tabs;
      auto found = std::find(tabs.begin(), tabs.end(), tab);
      if (found == tabs.end()) return fail("This tab is no longer open");
      if (action == "selectTab") {
        it->second.active = tab;
      } else {
        // A pane keeps at least one tab, so `active` has a tab to name and the choice of a
        // neighbour below has one to pick.
        if (tabs.size() == 1) return fail("This is the last tab; close the browser instead");
        const size_t index = static_cast<size_t>(found - tabs.begin());
        tabs.erase(found);
        // The tab that moved into the gap becomes active, or the new last one. With A, B, C open,
        // closing active B (index 1) selects C; closing active C (index 2) gives min(2, 1) = 1,
        // which is B. Closing a tab that is not active leaves the choice alone.
        if (it->second.active == tab) it->second.active = tabs[std::min(index, tabs.size() - 1)];
        closed = tab;
      }
    }
    // The view is closed once its label is off the list and the lock is released; the layout after
    // it then shows the tab that is now active.
    if (closed) views_->close(*closed);
    (void)layout(agent_id);
    return Json{{"tabs", tabs_json(agent_id)}};
  }
  // These commands act on the active tab and share one answer; "status" matches no branch below
  // and only reports the page.
  if (action == "navigate" || action == "back" || action == "forward" || action == "reload" || action == "status") {
    const std::string label = active_label(agent_id);
    if (!views_->exists(label)) return fail("The browser is not open");
    if (action == "back") {
      if (!views_->run_script(label, "history.back()")) return fail("Cannot go back");
    } else if (action == "forward") {
      if (!views_->run_script(label, "history.forward()")) return fail("Cannot go forward");
    } else if (action == "reload") {
      if (!views_->reload(label)) return fail("Cannot reload");
    } else if (action == "navigate") {
      // The text passes through `typed_address` before the check, a step that "show" and "newTab"
      // do not take.
      VELMAR_TRY(address, check_web_address(typed_address(text_of(payload, "url"))));
      if (!views_->navigate(label, *address)) return fail("Cannot open the page");
    }
    return page_answer(agent_id);
  }
  return fail("Unknown browser pane action");
}

}  // namespace velmar::browser
