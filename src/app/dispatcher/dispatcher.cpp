/*
 * Carries a window command from its name to its answer. dispatch looks the name up in the command
 * table, copies the registered body and the attached application out under the mutex, then runs
 * the body on the calling thread or as a runtime task. Plain and deferred bodies are stored in one
 * form, so a single path runs them, turns exceptions into error replies and drops a second answer.
 * Bodies reach managed state through CommandContext, whose getters give an error when that state
 * is not registered.
 */
#include "app/dispatcher/dispatcher.h"

#include <fmt/format.h>

#include <atomic>

#include "health/async_runtime.h"

namespace velmar::app {
namespace {

template <typename T>
Result<std::reference_wrapper<T>> managed(gtk::AppHandle& app, std::string_view command, std::string_view key) {
  // State is looked up under its plain type, so a request for const StartupStatus asks for
  // StartupStatus; the cast below puts the const back.
  auto value = app.state().try_get<std::remove_const_t<T>>();
  if (!value) return fail(state_not_managed_error(command, key));
  return std::ref(static_cast<T&>(*value));
}

// No exception leaves a body: it becomes the call's error.
Result<Json> run_body(const CommandBody& body, CommandContext& call) {
  try {
    return body(call);
  } catch (const std::exception& e) {
    return fail(fmt::format("{} failed unexpectedly: {}", call.command(), e.what()));
  } catch (...) {
    return fail(fmt::format("{} failed unexpectedly", call.command()));
  }
}

void run_deferred(const DeferredBody& body, CommandContext& call, const gtk::CommandReply& reply) {
  try {
    body(call, reply);
  } catch (const std::exception& e) {
    reply(fail(fmt::format("{} failed unexpectedly: {}", call.command(), e.what())));
  } catch (...) {
    reply(fail(fmt::format("{} failed unexpectedly", call.command())));
  }
}

}  // namespace

Result<std::reference_wrapper<health::WorkspaceServices>> CommandContext::services() const {
  return managed<health::WorkspaceServices>(*app_, name_, "services");
}
Result<std::reference_wrapper<store::PreferencesStore>> CommandContext::preferences() const {
  return managed<store::PreferencesStore>(*app_, name_, "store");
}
Result<std::reference_wrapper<const health::StartupStatus>> CommandContext::startup_status() const {
  return managed<const health::StartupStatus>(*app_, name_, "state");
}

std::string state_not_managed_error(std::string_view command, std::string_view state) {
  // Any key other than "services" and "store" gets the start-up text; startup_status passes
  // "state" and so ends there.
  std::string_view what = state == "services" ? "the workspace is not open"
                          : state == "store"  ? "the preferences store is not open"
                                              : "start-up has not finished";
  return fmt::format("State not managed for \"{}\" of command {}: {}", state, command, what);
}

std::string not_built_error(const CommandInfo& info) {
  return fmt::format("The command {} is not available: {} is not built in this version of Velmar", info.name,
                     info.owner);
}

void Dispatcher::attach(gtk::AppHandle& app) {
  std::lock_guard lock(mutex_);
  app_ = &app;
}

bool Dispatcher::set_body(std::string_view name, CommandBody body) {
  // Tested here because the lambda that wraps the body is never empty, so set_deferred_body could
  // not notice a missing one.
  if (!body) return false;
  return set_deferred_body(name, [body = std::move(body)](CommandContext& call, gtk::CommandReply reply) {
    reply(run_body(body, call));
  });
}

bool Dispatcher::set_deferred_body(std::string_view name, DeferredBody body) {
  const CommandInfo* info = find_command(name);
  if (!info || !body) return false;
  std::lock_guard lock(mutex_);
  // Keyed by the table's own name, not the argument: the map holds only a view, and the caller's
  // string may be gone after this call.
  bodies_[info->name] = std::move(body);
  return true;
}

bool Dispatcher::has_body(std::string_view name) const {
  const CommandInfo* info = find_command(name);
  if (!info) return false;
  std::lock_guard lock(mutex_);
  return bodies_.count(info->name) > 0;
}

bool Dispatcher::dispatch(const std::string& name, Json args, gtk::CommandReply reply) {
  const CommandInfo* info = find_command(name);
  if (!info) return false;

  DeferredBody body;
  gtk::AppHandle* app = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = bodies_.find(info->name);
    // A copy, so the mutex is free while the body runs; a body that called has_body under it would
    // lock a non-recursive mutex twice.
    if (it != bodies_.end()) body = it->second;
    app = app_;
  }
  if (!body) {
    reply(fail(not_built_error(*info)));
    return true;
  }
  if (!app) {
    reply(fail("Velmar is still starting; try again in a moment"));
    return true;
  }

  // Every call is answered once, whoever answers and however often.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  gtk::CommandReply once = [answered, reply = std::move(reply)](Result<Json> result) {
    if (!answered->exchange(true)) reply(std::move(result));
  };
  if (info->kind == CommandKind::main_thread) {
    // The context lives only until run_deferred returns, so a body that answers later has to copy
    // what it still needs from it.
    CommandContext call(name, std::move(args), *app);
    run_deferred(body, call, once);
    return true;
  }
  auto queued = shared_runtime().spawn([body = std::move(body), name, args = std::move(args), app, once]() mutable {
    CommandContext call(std::move(name), std::move(args), *app);
    run_deferred(body, call, once);
  });
  // The task got its own copy of once, so this one can still answer when the runtime does not take
  // the task.
  if (!queued) once(std::unexpected(queued.error()));
  return true;
}

gtk::CommandHandler Dispatcher::handler() {
  return [this](const std::string& name, Json args, gtk::CommandReply reply) {
    return dispatch(name, std::move(args), std::move(reply));
  };
}

}  // namespace velmar::app
