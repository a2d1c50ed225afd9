#pragma once
// Child web views of the main window, without the toolkit: what the browser
// pane asks of the window framework. Every call may come from any thread;
// the framework carries it to the window thread. Child views never get the
// command bridge: their pages cannot reach Velmar.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace velmar::platform {

struct ViewRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

struct ChildViewSpec {
  std::string label;
  std::string url;
  std::filesystem::path profile;  // the data folder, shared by an agent's views
  std::string agent_id;           // handed to the handlers
  ViewRect rect;
};

// What a child view reports back; set once before any view exists.
struct ChildViewHandlers {
  // A page asked for a new window (refused); the address it wanted.
  std::function<void(const std::string& agent_id, const std::string& url)> new_window;
  // The destination of a download given the proposed name; none leaves it.
  std::function<std::optional<std::filesystem::path>(const std::string& agent_id, const std::string& proposed)>
      download_destination;
  std::function<void(const std::string& agent_id, const std::optional<std::filesystem::path>& path, bool success)>
      download_finished;
};

class ChildViews {
 public:
  virtual ~ChildViews() = default;
  virtual void set_handlers(ChildViewHandlers handlers) = 0;
  // Adds a child view at the rectangle and shows it; the framework's message on failure.
  virtual Result<void> create(const ChildViewSpec& spec) = 0;
  virtual bool exists(const std::string& label) = 0;
  // Moves, sizes and shows the view (errors ignored).
  virtual void place(const std::string& label, const ViewRect& rect) = 0;
  virtual std::optional<std::string> current_url(const std::string& label) = 0;
  virtual Result<void> navigate(const std::string& label, const std::string& url) = 0;
  virtual Result<void> reload(const std::string& label) = 0;
  virtual Result<void> run_script(const std::string& label, const std::string& script) = 0;
  virtual void close(const std::string& label) = 0;
  virtual void focus_main() = 0;
};

}  // namespace velmar::platform
