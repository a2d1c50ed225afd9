/*
 * Tests waiting for a child's end while its output is read, using real shell children: one that
 * writes a lot and exits, and one that outlasts both ways of ending the wait early.
 */
#include "platform/child_exit.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmar::platform {
namespace {

using namespace std::chrono_literals;

ChildProcess start_shell(const std::string& script) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  auto child = spawn_process(spec);
  EXPECT_TRUE(child) << (child ? "" : child.error().message);
  return child ? std::move(*child) : ChildProcess();
}

// A program that fills its output pipe can only end while someone reads it.
TEST(DrainUntilExited, ReadsAProgramOutToItsEndAndStopsAtTheLimitOrWhenAsked) {
  // A Linux pipe holds 64 KiB by default, so without a reader head would block and the shell would
  // not reach its exit 3.
  ChildProcess talker = start_shell("head -c 1000000 /dev/zero; exit 3");
  ASSERT_GT(talker.pid(), 0);
  EXPECT_TRUE(drain_until_exited(talker, 20s));
  EXPECT_TRUE(child_has_exited(talker.pid()));
  int status = talker.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "not reaped before the caller asks";

  ChildProcess sleeper = start_shell("sleep 30");
  ASSERT_GT(sleeper.pid(), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(drain_until_exited(sleeper, 200ms));
  int asked = 0;
  // The callback gives false twice and true on its third call.
  EXPECT_FALSE(drain_until_exited(sleeper, 20s, [&] { return ++asked > 2; }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(child_has_exited(sleeper.pid()));
}

}  // namespace
}  // namespace velmar::platform
