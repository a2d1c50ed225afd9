#pragma once
// What application code may do with the running window, without the toolkit:
// the command handler's types, the shared state and the application handle.
// The window framework (platform/gtk) implements it; start-up code below the
// application layer takes an AppHandle without linking GTK.
#include <any>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::platform {

using Json = nlohmann::json;

// Answers one command call. Called exactly once, from any thread; the
// framework hands the answer to the page on the main thread.
using CommandReply = std::function<void(Result<Json>)>;

// The application's command handler. Receives only calls that passed the
// permission check. Returns false when it does not handle the name; the
// framework then answers the call with its own "unknown command" error.
using CommandHandler = std::function<bool(const std::string& name, Json args, CommandReply reply)>;

// One value per type, shared between the framework and the application.
class ManagedState {
 public:
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <typename T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::any> values_;
};

// What application code may do with the running application.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual ManagedState& state() = 0;
  // Emits a named event with a JSON payload to the page (any thread).
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Runs the function on the main (event-loop) thread.
  virtual void run_on_main_thread(std::function<void()> fn) = 0;
  // The application data folder ($XDG_DATA_HOME/com.velmar.app).
  virtual std::filesystem::path app_data_dir() const = 0;
  // The application cache folder ($XDG_CACHE_HOME/com.velmar.app); empty
  // where there is none (tests).
  virtual std::filesystem::path app_cache_dir() const { return {}; }
  virtual void set_main_window_title(const std::string& title) = 0;
  // Brings the main window forward (a click on a notification); any thread.
  virtual void present_main_window() {}
  // Whether the main window has the keyboard focus (the user is looking at
  // Velmar); any thread. No window, or no answer in time, counts as not.
  virtual bool main_window_focused() { return false; }
};

// The setup step runs once on the main thread when the loop is ready; a
// failure stops the program with its message.
using SetupStep = std::function<Result<void>(AppHandle&)>;

}  // namespace velmar::platform
