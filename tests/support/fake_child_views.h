#pragma once
// The window's child views kept in memory, as the browser pane sees them:
// for tests of the pane and of the commands that open one.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/child_views.h"

namespace velmar::testing {

// A view is on screen unless the pane parked it far to the left.
class FakeViews : public platform::ChildViews {
 public:
  struct View {
    std::string url;
    platform::ViewRect rect;
    std::filesystem::path profile;
  };
  void set_handlers(platform::ChildViewHandlers) override {}
  Result<void> create(const platform::ChildViewSpec& spec) override {
    std::lock_guard lock(mutex);
    views[spec.label] = {spec.url, spec.rect, spec.profile};
    return {};
  }
  bool exists(const std::string& label) override {
    std::lock_guard lock(mutex);
    return views.contains(label);
  }
  void place(const std::string& label, const platform::ViewRect& rect) override {
    std::lock_guard lock(mutex);
    if (auto it = views.find(label); it != views.end()) it->second.rect = rect;
  }
  std::optional<std::string> current_url(const std::string& label) override {
    std::lock_guard lock(mutex);
    auto it = views.find(label);
    if (it == views.end()) return std::nullopt;
    return it->second.url;
  }
  Result<void> navigate(const std::string& label, const std::string& url) override {
    std::lock_guard lock(mutex);
    views[label].url = url;
    return {};
  }
  Result<void> reload(const std::string&) override { return {}; }
  Result<void> run_script(const std::string& label, const std::string& script) override {
    std::lock_guard lock(mutex);
    scripts.push_back(label + ":" + script);
    return {};
  }
  void close(const std::string& label) override {
    std::lock_guard lock(mutex);
    views.erase(label);
  }
  void focus_main() override { ++focused; }

  bool on_screen(const std::string& label) {
    std::lock_guard lock(mutex);
    return views.at(label).rect.x > -1000;
  }
  platform::ViewRect rect(const std::string& label) {
    std::lock_guard lock(mutex);
    return views.at(label).rect;
  }

  std::mutex mutex;
  std::map<std::string, View> views;
  std::vector<std::string> scripts;
  int focused = 0;
};

}  // namespace velmar::testing
