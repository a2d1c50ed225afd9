#pragma once
// The browser pane: per agent, a set of child web views of the main window
// (one per tab) sharing the agent's pane profile
// (`<root>/browser-pane/browser/<agentId>`). The active tab of the visible
// pane sits at the pane's rectangle; every other tab is parked far outside
// the window but kept shown, so its page keeps running at a desktop size.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/child_views.h"

namespace velmar::browser {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline constexpr size_t kMaxTabs = 8;

struct BrowserPaneState {
  std::vector<std::string> tabs;
  std::string active;
  fs::path profile;
  platform::ViewRect bounds;
  uint32_t next_tab = 1;
  uint16_t port = 0;
  bool visible = false;
};

// "agent-browser-" and the agent id with every character other than "-",
// letters and digits replaced by "_".
std::string pane_label(std::string_view agent_id);

using EventEmitter = std::function<void(const std::string& event, const Json& payload)>;

// The process-wide `browser_pane_ports`: an agent is in it, with the port
// reserved for its pane, exactly while its pane is open (created and not
// closed). Readers outside the window, such as the storage cleanup, ask it.
struct AgentBrowserPort {
  bool connected = false;        // 127.0.0.1 accepted a connection on the port within 300 ms
  std::optional<uint16_t> port;  // set while the agent's pane is open
};
AgentBrowserPort agent_browser_port(const std::string& agent_id);

class BrowserPanes {
 public:
  BrowserPanes(std::shared_ptr<platform::ChildViews> views, EventEmitter emit);
  // Takes its panes out of the process-wide port registry.
  ~BrowserPanes();
  BrowserPanes(const BrowserPanes&) = delete;
  BrowserPanes& operator=(const BrowserPanes&) = delete;

  // The body of `browser_pane`.
  Result<Json> action(const fs::path& root, std::string_view action, const Json& payload);

  // A tab for the address in the agent's pane (the new-window handler and `newTab`).
  Result<std::string> open_tab(const std::string& agent_id, std::string_view text);

  // The agents with an open pane.
  std::vector<std::string> agents();
  std::optional<BrowserPaneState> state(const std::string& agent_id);

 private:
  Result<Json> show(const fs::path& root, const std::string& agent_id, const Json& payload);
  Result<BrowserPaneState> create(const std::string& agent_id, const fs::path& profile, const std::string& address,
                                  const platform::ViewRect& bounds);
  Result<void> layout(const std::string& agent_id);
  void hide(const std::string& agent_id);
  void park(const std::string& label, const platform::ViewRect& bounds);
  Json tabs_json(const std::string& agent_id);
  Json page_answer(const std::string& agent_id);
  std::string active_label(const std::string& agent_id);

  std::shared_ptr<platform::ChildViews> views_;
  EventEmitter emit_;
  std::mutex panes_mutex_;
  std::map<std::string, BrowserPaneState> panes_;
};

}  // namespace velmar::browser
