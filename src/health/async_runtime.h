#pragma once
// The shared asynchronous runtime: one Boost.Asio io_context served by a
// pool of threads. Asynchronous window commands, runs, refreshers and other
// background tasks are posted to it; Asio users (timers, sockets) take its
// context directly.
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/error.h"

namespace velmar {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(size_t threads);
  ~AsyncRuntime();  // stops the context and joins the threads
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::io_context& context() { return context_; }
  // Runs the task on one of the runtime's threads. An exception that leaves
  // the task is written to standard error and the thread keeps serving. An
  // error when no thread of the runtime could be started: the task would
  // never run.
  Result<void> spawn(std::function<void()> task);
  size_t thread_count() const { return threads_.size(); }
  // Stops taking work and joins the threads (tasks still running finish first).
  void stop();

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The process's runtime, created on first use with max(4, cores) threads.
// It lives until the process ends. Tasks may block (child processes, the
// network, dialogs); work that blocks for a long time (a whole agent run)
// should take a thread of its own rather than hold a pool thread.
AsyncRuntime& shared_runtime();

}  // namespace velmar
