/*
 * Keeps one process-wide notifier maker behind a mutex and builds notifiers from it on request.
 */
#include "schedules/desktop_notice.h"

#include <mutex>

namespace velmar::schedules {
namespace {

std::mutex g_maker_mutex;
DesktopNotifierMaker g_maker;

}  // namespace

void install_desktop_notifier(DesktopNotifierMaker maker) {
  std::lock_guard lock(g_maker_mutex);
  g_maker = std::move(maker);
}

Notifier desktop_notifier(std::function<void()> on_click) {
  DesktopNotifierMaker maker;
  {
    std::lock_guard lock(g_maker_mutex);
    // Copied out so that the maker runs without the mutex held.
    maker = g_maker;
  }
  if (!maker) return [](const std::string&, const std::string&, const Json&) {};
  return maker(std::move(on_click));
}

}  // namespace velmar::schedules
