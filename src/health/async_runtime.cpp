#include "health/async_runtime.h"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace velmar {

AsyncRuntime::AsyncRuntime(size_t threads) : work_(boost::asio::make_work_guard(context_)) {
  threads = std::max<size_t>(1, threads);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      while (true) {
        try {
          context_.run();
          return;
        } catch (...) {
          // A handler threw; keep serving the other tasks.
        }
      }
    });
  }
}

AsyncRuntime::~AsyncRuntime() { stop(); }

void AsyncRuntime::spawn(std::function<void()> task) {
  boost::asio::post(context_, [task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  });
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
