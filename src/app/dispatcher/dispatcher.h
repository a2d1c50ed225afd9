#pragma once
// The command dispatcher: the one entry through which the window's commands
// reach the backend. It matches the name against the command table, runs
// main-thread commands at once and posts the others as tasks on the shared
// asynchronous runtime; every call is answered exactly once.
//
// Registering a command body (do it before the event loop runs, normally in
// the area's register_*_commands function in src/app/commands/, listed in
// register_all_commands in install.cpp):
//
//   // typed: parameters decoded in order, the function called with them
//   dispatcher.bind("save_entry", &store::save_entry, Preferences{}, Arg<std::string>("key"),
//                   Arg<std::string>("value"));
//   // raw: the body decodes what it needs from the context
//   dispatcher.set_body("workspace_call", [](CommandContext& call) -> Result<Json> { ... });
//
// Parameter kinds for bind: Arg<T>{"camelKey"} (T: bool, integers, double,
// std::string, Json, std::optional<T>, std::vector<T>, std::map<std::string,
// T>, or a type with a nlohmann from_json), Services{} (health::WorkspaceServices&),
// Preferences{} (store::PreferencesStore&), Status{} (const health::StartupStatus&),
// App{} (gtk::AppHandle&). The function may return Result<Json>, Result<void>
// (answered null), Result<T> for any T convertible to JSON, a plain value, or
// void. Whether a command runs on the main thread or the runtime is fixed by
// the table, not by the registration.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#include "app/dispatcher/command_args.h"
#include "app/dispatcher/command_table.h"
#include "base/error.h"
#include "health/startup_status.h"
#include "health/workspace_services.h"
#include "platform/gtk/framework.h"
#include "store/preferences.h"

namespace velmar::app {

// One call as a body sees it.
class CommandContext {
 public:
  CommandContext(std::string name, Json args, gtk::AppHandle& app)
      : name_(std::move(name)), args_(std::move(args)), app_(&app) {}

  const std::string& command() const { return name_; }
  const Json& args() const { return args_; }
  gtk::AppHandle& app() const { return *app_; }

  template <typename T>
  Result<T> arg(std::string_view key) const {
    return decode_arg<T>(args_, name_, key);
  }
  // Registered state; the framework's state error when it is not registered
  // (after a refused lock or a failed start-up).
  Result<std::reference_wrapper<health::WorkspaceServices>> services() const;
  Result<std::reference_wrapper<store::PreferencesStore>> preferences() const;
  Result<std::reference_wrapper<const health::StartupStatus>> startup_status() const;

 private:
  std::string name_;
  Json args_;
  gtk::AppHandle* app_;
};

using CommandBody = std::function<Result<Json>(CommandContext&)>;
// A body that answers later, for work that waits on something outside (a
// child program, the user) without holding a thread of the runtime while it
// waits: it is handed the reply and calls it once, from any thread. A second
// call is dropped; an exception before the reply becomes the call's error.
using DeferredBody = std::function<void(CommandContext&, gtk::CommandReply)>;

// The error texts of the dispatcher itself.
std::string state_not_managed_error(std::string_view command, std::string_view state);
std::string not_built_error(const CommandInfo& info);

// ---- Parameters of bind -----------------------------------------------------
template <typename T>
struct Arg {
  std::string_view key;
  Result<T> decode(CommandContext& call) const { return call.arg<T>(key); }
};
struct Services {
  Result<std::reference_wrapper<health::WorkspaceServices>> decode(CommandContext& call) const {
    return call.services();
  }
};
struct Preferences {
  Result<std::reference_wrapper<store::PreferencesStore>> decode(CommandContext& call) const {
    return call.preferences();
  }
};
struct Status {
  Result<std::reference_wrapper<const health::StartupStatus>> decode(CommandContext& call) const {
    return call.startup_status();
  }
};
struct App {
  Result<std::reference_wrapper<gtk::AppHandle>> decode(CommandContext& call) const { return std::ref(call.app()); }
};

namespace detail {
template <typename T>
struct is_result : std::false_type {};
template <typename T>
struct is_result<std::expected<T, Error>> : std::true_type {};
template <typename T>
struct is_result<Result<T>> : std::true_type {};

template <typename R>
Result<Json> to_json_result(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (is_result<D>::value) {
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_void_v<typename D::value_type>) {
      return Json(nullptr);
    } else {
      return Json(std::move(*r));
    }
  } else {
    return Json(std::forward<R>(r));
  }
}

template <typename Fn, typename Tuple>
Result<Json> call_decoded(Fn& fn, Tuple& values, CommandContext&) {
  using R = decltype(std::apply(fn, std::move(values)));
  if constexpr (std::is_void_v<R>) {
    std::apply(fn, std::move(values));
    return Json(nullptr);
  } else {
    return to_json_result(std::apply(fn, std::move(values)));
  }
}

template <typename Fn, typename Tuple, typename P, typename... Rest>
Result<Json> call_decoded(Fn& fn, Tuple& values, CommandContext& call, const P& param, const Rest&... rest) {
  VELMAR_TRY(value, param.decode(call));
  auto next = std::tuple_cat(std::move(values), std::make_tuple(std::move(*value)));
  return call_decoded(fn, next, call, rest...);
}
}  // namespace detail

// A body that decodes the parameters in order (the first that fails ends the
// call) and calls fn with them.
template <typename Fn, typename... Params>
CommandBody bind_command(Fn fn, Params... params) {
  return [fn = std::move(fn), params...](CommandContext& call) mutable -> Result<Json> {
    std::tuple<> none;
    return detail::call_decoded(fn, none, call, params...);
  };
}

class Dispatcher {
 public:
  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The running application; the setup step attaches it before any command.
  void attach(gtk::AppHandle& app);

  // Sets the body of a table command (replacing an earlier one). False, and
  // nothing changes, for a name outside the table.
  bool set_body(std::string_view name, CommandBody body);
  bool set_deferred_body(std::string_view name, DeferredBody body);
  template <typename Fn, typename... Params>
  bool bind(std::string_view name, Fn fn, Params... params) {
    return set_body(name, bind_command(std::move(fn), std::move(params)...));
  }
  bool has_body(std::string_view name) const;

  // The framework's entry (gtk::CommandHandler). Answers false, leaving the
  // reply untouched, for a name outside the table; otherwise answers the
  // call exactly once: at once for a main-thread command, from the runtime
  // for an asynchronous one.
  bool dispatch(const std::string& name, Json args, gtk::CommandReply reply);

  gtk::CommandHandler handler();

 private:
  mutable std::mutex mutex_;
  gtk::AppHandle* app_ = nullptr;
  std::unordered_map<std::string_view, DeferredBody> bodies_;  // keys point into the table
};

}  // namespace velmar::app
