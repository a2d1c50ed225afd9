#include "accounts/process_io.h"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "platform/process.h"

namespace velmar::accounts {
namespace {

namespace asio = boost::asio;
using testing::ScopedEnv;

// A fake agent child that follows a scenario file.
platform::ChildProcess start_agent(const velmar::testing::TempDir& dir, const std::string& scenario) {
  velmar::testing::write_file(dir.path() / "scenario", scenario);
  platform::ProcessSpec spec;
  spec.program = (testing::agents_fixture_dir() / "codex").string();
  spec.args = {"exec"};
  spec.environment = platform::current_environment();
  (*spec.environment)["FAKE_AGENT_SCENARIO"] = (dir.path() / "scenario").string();
  auto child = platform::spawn_process(spec);
  EXPECT_TRUE(child) << (child ? "" : child.error().message);
  return std::move(*child);
}

std::string numbered_bytes(size_t count) {
  std::string out;
  for (size_t i = 0; out.size() < count; ++i) out += std::to_string(i % 10);
  out.resize(count);
  return out;
}

TEST(ProcessIo, StderrTailKeepsTheLastBytesInOrder) {
  velmar::testing::TempDir dir("velmar-pipe-tail");
  // 20000 bytes written as 200 lines of 99 characters and a newline.
  std::string scenario;
  for (int i = 0; i < 200; ++i) scenario += "err " + numbered_bytes(99) + "\n";
  auto child = start_agent(dir, scenario);
  asio::thread_pool pool(2);
  auto tail = std::make_shared<SharedTail>();
  auto pipe = adopt_child_pipe(pool.get_executor(), child.stderr_fd());
  ASSERT_TRUE(pipe);
  auto done = asio::co_spawn(pool, stream_pipe_tail(std::move(*pipe), tail), asio::use_future);
  done.get();
  child.wait();
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += numbered_bytes(99) + "\n";
  EXPECT_EQ(tail->snapshot(), expected.substr(expected.size() - kStderrTailBytes));
  pool.join();
}

TEST(ProcessIo, CollectorKeepsTheLastBytesAndAnAbsentPipeGivesNothing) {
  velmar::testing::TempDir dir("velmar-collect");
  std::string scenario;
  for (int i = 0; i < 1000; ++i) scenario += "out " + numbered_bytes(99) + "\n";  // 100000 bytes
  auto child = start_agent(dir, scenario);
  asio::thread_pool pool(2);
  auto task = spawn_collect_pipe_tail(pool.get_executor(), adopt_child_pipe(pool.get_executor(), child.stdout_fd()));
  auto bytes = asio::co_spawn(pool, await_task_with_timeout(std::chrono::seconds(10), task), asio::use_future).get();
  child.wait();
  EXPECT_EQ(bytes.size(), kCollectedStreamBytes);
  EXPECT_EQ(bytes.back(), '\n');

  auto none = asio::co_spawn(pool, collect_pipe_tail(std::nullopt), asio::use_future).get();
  EXPECT_TRUE(none.empty());
  pool.join();
}

TEST(ProcessIo, CollectorHeldOpenByAGrandchildIsCancelledAtTheLimit) {
  velmar::testing::TempDir dir("velmar-orphan");
  auto child = start_agent(dir, "out started\norphan 30\nexit 0\n");
  asio::thread_pool pool(2);
  auto task = spawn_collect_pipe_tail(pool.get_executor(), adopt_child_pipe(pool.get_executor(), child.stdout_fd()));
  const auto start = std::chrono::steady_clock::now();
  auto bytes =
      asio::co_spawn(pool, await_task_with_timeout(std::chrono::milliseconds(400), task), asio::use_future).get();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(bytes.empty());
  EXPECT_GE(took, std::chrono::milliseconds(350));
  EXPECT_LT(took, std::chrono::seconds(3));
  child.terminate_group(std::chrono::milliseconds(100));
  pool.join();
}

TEST(ProcessIo, ContainmentAndStopFlag) {
  EXPECT_EQ(cli_containment_error(0).error().message, "Cannot contain CLI process; execution refused");
  EXPECT_EQ(cli_containment_error(4242).value(), 4242u);

  asio::thread_pool pool(2);
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto start = std::chrono::steady_clock::now();
  asio::co_spawn(pool, wait_for_flag(flag), asio::use_future).get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

  flag->store(false);
  auto waiting = asio::co_spawn(pool, wait_for_flag(flag), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  start = std::chrono::steady_clock::now();
  flag->store(true);
  waiting.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  pool.join();
}

}  // namespace
}  // namespace velmar::accounts
