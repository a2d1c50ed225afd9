/*
 * Turns failures around threads into reports or values: what a task throws becomes a line on
 * standard error, and a thread that cannot be created becomes an error result.
 * start_detached_thread goes through start_thread, whose thread body is run_guarded.
 */
#include "base/threads.h"

#include <cstdio>
#include <exception>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace velmar {
namespace {

void report(std::string_view what, const char* reason) noexcept {
  // The precision bounds the print, since a string_view need not end in a zero byte.
  std::fprintf(stderr, "Velmar: %.*s failed: %s\n", static_cast<int>(what.size()), what.data(), reason);
  std::fflush(stderr);
}

}  // namespace

void run_guarded(std::string_view what, const std::function<void()>& task) noexcept {
  try {
    if (task) task();
  } catch (const std::exception& e) {
    report(what, e.what());
  } catch (...) {
    report(what, "an unknown exception");
  }
}

Result<std::thread> start_thread(std::string_view what, std::function<void()> task) {
  try {
    // The name is copied because the thread can outlive the text behind the view.
    return std::thread([name = std::string(what), task = std::move(task)] { run_guarded(name, task); });
  } catch (const std::system_error& e) {
    return fail(fmt::format("Could not start a thread for {}: {}", what, e.what()));
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("Could not start a thread for {}: out of memory", what));
  }
}

Result<void> start_detached_thread(std::string_view what, std::function<void()> task) {
  VELMAR_TRY(thread, start_thread(what, std::move(task)));
  thread->detach();
  return {};
}

}  // namespace velmar
