#include "health/async_runtime.h"

#include <algorithm>
#include <cstdio>

#include <boost/asio/post.hpp>

#include "base/threads.h"

namespace velmar {

AsyncRuntime::AsyncRuntime(size_t threads) : work_(boost::asio::make_work_guard(context_)) {
  threads = std::max<size_t>(1, threads);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    // Handlers are guarded one by one (spawn), so run() returns only when the
    // context stops; a thread that cannot be made leaves a smaller pool.
    auto thread = start_thread("the background runtime", [this] { context_.run(); });
    if (!thread) {
      std::fprintf(stderr, "Velmar: %s\n", thread.error().message.c_str());
      break;
    }
    threads_.push_back(std::move(*thread));
  }
}

AsyncRuntime::~AsyncRuntime() { stop(); }

Result<void> AsyncRuntime::spawn(std::function<void()> task) {
  if (threads_.empty()) return fail("Velmar could not start its background threads");
  boost::asio::post(context_, [task = std::move(task)] { run_guarded("a background task", task); });
  return {};
}

void AsyncRuntime::stop() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_)
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
}

AsyncRuntime& shared_runtime() {
  // Never destroyed: tasks may still be running while the process exits.
  static AsyncRuntime* runtime = new AsyncRuntime(std::max(4u, std::thread::hardware_concurrency()));
  return *runtime;
}

}  // namespace velmar
