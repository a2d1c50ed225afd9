#pragma once
// A stand-in for the running window application: real managed state, the
// application data folder from XDG_DATA_HOME, recorded titles and events.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gtk/framework.h"
#include "store/data_key.h"

namespace velmar::testing {

class FakeApp : public gtk::AppHandle {
 public:
  FakeApp() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    data_dir_ = std::filesystem::path(xdg && *xdg ? xdg : "/nonexistent") / "com.velmar.app";
  }
  explicit FakeApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
  FakeApp(std::filesystem::path data_dir, std::filesystem::path cache_dir)
      : data_dir_(std::move(data_dir)), cache_dir_(std::move(cache_dir)) {}

  gtk::ManagedState& state() override { return state_; }
  void emit(const std::string& event, const gtk::Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  void run_on_main_thread(std::function<void()> fn) override { fn(); }
  std::filesystem::path app_data_dir() const override { return data_dir_; }
  std::filesystem::path app_cache_dir() const override { return cache_dir_; }
  void set_main_window_title(const std::string& title) override {
    std::lock_guard lock(mutex_);
    titles_.push_back(title);
  }
  std::vector<std::string> titles() const {
    std::lock_guard lock(mutex_);
    return titles_;
  }
  std::vector<std::pair<std::string, gtk::Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  gtk::ManagedState state_;
  std::filesystem::path data_dir_;
  std::filesystem::path cache_dir_;
  mutable std::mutex mutex_;
  std::vector<std::string> titles_;
  std::vector<std::pair<std::string, gtk::Json>> events_;
};

// Points the data-protection key at a key file under `dir` and loads it
// (creating it in the empty folder), so a damaged test workspace never
// decides whether a key may be created.
inline void use_test_data_key(const std::filesystem::path& dir) {
  ::setenv("VELMAR_DATA_KEY_FILE", (dir / "data-key").c_str(), 0);
  (void)store::open_data_key(dir, store::DataKeyAccess::create_if_no_sealed_data);
}

}  // namespace velmar::testing
