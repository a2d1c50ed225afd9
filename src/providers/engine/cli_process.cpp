/*
 * Runs a provider CLI as a child process, sends it the prompt, reads its output as one JSON event
 * per line, and turns the ending into an answer or an error message. A single poll loop serves
 * input, output, steering messages, time limits and cancellation, while standard error is drained
 * on the shared runtime. Each event goes to handle_stream_event together with the StreamState
 * whose output is judged at the end. After the containment check, every way out kills the process
 * group and reaps the child.
 */
#include "providers/engine/cli_process.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "platform/child_exit.h"
#include "base/json_limits.h"
#include "base/text.h"
#include "health/async_runtime.h"
#include "providers/accounts/agent_command.h"
#include "providers/accounts/process_io.h"
#include "providers/prompts/cancellation.h"
#include "providers/prompts/steering.h"
#include "providers/prompts/text_util.h"

namespace velmar::engine {
namespace {

using Clock = std::chrono::steady_clock;

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// The whole group gets SIGKILL while the leader's id is still held, then the
// leader is reaped.
int kill_group_and_reap(platform::ChildProcess& child, std::optional<prompts::StopFlagGroupGuard>& attached) {
  ::kill(-child.pid(), SIGKILL);
  // The guard holds this process id, so it goes before wait frees the number for reuse by an
  // unrelated process.
  attached.reset();
  return child.wait();
}

// Standard error is drained by the accounts' side task into a shared tail;
// the run reads the tail at its end to explain a failure.
struct ErrorOutput {
  // Both values are shared with the side task, which may still be running when bytes gives up
  // waiting and this object is destroyed.
  std::shared_ptr<accounts::SharedTail> tail = std::make_shared<accounts::SharedTail>();
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);

  void start(int fd) {
    auto executor = shared_runtime().context().get_executor();
    auto pipe = accounts::adopt_child_pipe(executor, fd);
    if (!pipe) {
      // With no task to wait for, bytes must return at once instead of using up its limit.
      done->store(true);
      return;
    }
    boost::asio::co_spawn(executor, accounts::stream_pipe_tail(std::move(*pipe), tail),
                          [done = done](std::exception_ptr) { done->store(true); });
  }
  // The tail once the side task has read to the end (the group is gone, so
  // the pipe ends), or what it has after a short wait.
  std::string bytes(std::chrono::milliseconds limit) const {
    const auto until = Clock::now() + limit;
    while (!done->load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return tail->snapshot();
  }
};

}  // namespace

// Joins what the CLI reported with how it ended. Exit code 1 without a confirmed turn gives
// "Official CLI exited with code 1 and did not confirm completion." followed by the CLI's words or
// a general hint. "Reported failure" is left for a confirmed turn that has output but still
// failed.
std::string compose_cli_failure(const std::string& last_cli_error, const std::string& error_summary,
                                std::optional<int> exit_code, bool turn_completed, bool output_empty) {
  std::string said;
  if (!last_cli_error.empty() && !error_summary.empty()) said = last_cli_error + " | " + error_summary;
  else said = !last_cli_error.empty() ? last_cli_error : error_summary;
  std::string status = exit_code ? fmt::format("code {}", *exit_code) : std::string("no exit code");
  std::string outcome = !turn_completed ? "did not confirm completion" : (output_empty ? "returned no answer" : "reported failure");
  std::string detail = !said.empty() ? " CLI said: " + said : " Check account authentication, model access and CLI diagnostics.";
  return fmt::format("Official CLI exited with {} and {}.{}", status, outcome, detail);
}

Result<std::string> run_cli_process(const RunContext& context, Json& task, StreamState& state,
                                    const CliProcessInput& input, const requests::StopFlag& stop) {
  const EngineLimits& limits = context.options.limits;
  const std::string task_id = prompts::text::member_text(task, "id");
  ::signal(SIGPIPE, SIG_IGN);

  auto spawned = platform::spawn_process(input.command.spec);
  if (!spawned) return fail("Failed to start official CLI");
  platform::ChildProcess child = std::move(*spawned);
  if (child.pid() < 0) return fail("CLI process disappeared");
  // This check comes before any of the prompt is written.
  if (auto contained = accounts::cli_containment_error(static_cast<std::uint32_t>(child.pid())); !contained) {
    return std::unexpected(contained.error());
  }
  std::optional<prompts::StopFlagGroupGuard> attached;
  if (stop) attached.emplace(stop, child.pid());
  // Syncs the partial output before ending the child. It does not touch the steering channel, so
  // once that is open, callers close it first.
  auto give_up = [&](std::string message) -> Result<std::string> {
    sync_partial_output(task, state);
    kill_group_and_reap(child, attached);
    return fail(std::move(message));
  };
  if (child.stdin_fd() < 0) return give_up("CLI input unavailable");

  std::optional<prompts::SteeringChannel> steering;
  if (input.command.stream_json_input) steering = prompts::open_steering_channel(task_id);
  auto close_steering = [&] {
    if (steering) prompts::close_steering_channel(task_id);
  };

  if (child.stdout_fd() < 0) {
    close_steering();
    return give_up("CLI output unavailable");
  }
  // With blocking pipes, a large prompt could stall this loop in write while the child stalls
  // writing output that nobody reads.
  set_nonblocking(child.stdin_fd());
  set_nonblocking(child.stdout_fd());

  ErrorOutput error_output;
  error_output.start(child.stderr_fd());
  // Holds the unsent rest of the prompt, with steering messages appended behind it, so bytes leave
  // in order.
  std::string pending_input = input.stdin_text;
  bool prompt_sent = pending_input.empty();
  bool input_refused = false;
  size_t written_total = 0;
  bool stdin_open = true;
  std::string line_buffer;
  const Clock::time_point started_at = Clock::now();
  // Only reads from standard output renew this; a child that writes to standard error alone still
  // reaches the idle limit.
  Clock::time_point last_activity = started_at;
  std::optional<Clock::time_point> leader_gone_at;
  const auto idle_limit = input.execution_mode_work ? limits.cli_idle_work : limits.cli_idle;
  bool turn_completed = false;
  state.output.clear();
  std::optional<std::string> failure;
  std::vector<char> chunk(65536);

  auto close_input = [&] {
    // The flag makes repeated calls harmless, since several paths below may close the input.
    if (stdin_open) {
      child.close_stdin();
      stdin_open = false;
    }
  };
  if (pending_input.empty() && !steering) close_input();

  // Handles one complete line; returns true when the turn ended.
  auto handle_line = [&](std::string& line) -> bool {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The reader lets through one byte more than the limit to leave room for "\r"; a line that
    // used that byte for something else is caught here.
    if (line.size() > limits.cli_line_limit) {
      failure = "CLI event exceeded limit";
      return false;
    }
    // Checked on whole lines, because a read may end in the middle of a multi-byte character.
    if (!is_valid_utf8(line)) {
      failure = "CLI stream failed";
      return false;
    }
    Json event = parse_outside_json(line);
    if (event.is_discarded()) return false;  // warnings and other text lines
    if (auto handled = handle_stream_event(context, task, state, event); !handled) {
      failure = handled.error().message;
      return false;
    }
    std::string type = event.is_object() ? prompts::text::member_text(event, "type") : std::string();
    bool ends = (state.method == "codex") ? type == "turn.completed" : type == "result";
    if (!ends) return false;
    // With steering open, a result may close just one of several turns, so the channel's state
    // decides whether the run is over.
    if (state.method == "claude-code" && steering) return steering->state->note_turn_result();
    return true;
  };

  bool output_ended = false;
  while (!failure && !turn_completed && !output_ended) {
    if (stop && stop->stop_requested()) {
      close_steering();
      return give_up(std::string(kRunCancelled));
    }
    auto now = Clock::now();
    // The total limit holds even for a child that keeps producing output; the idle limit ends a
    // silent one sooner.
    if (now - started_at > limits.cli_total || now - last_activity > idle_limit) {
      close_steering();
      return give_up("Provider timed out");
    }
    if (steering) {
      while (auto message = steering->receiver.try_receive()) pending_input += *message;
      // Input stays open while the channel still accepts messages; closing it earlier would leave
      // a later message with nowhere to go.
      if (prompt_sent && pending_input.empty() && !steering->state->accepting()) close_input();
    }
    pollfd fds[3];
    nfds_t count = 0;
    int out_index = -1, in_index = -1;
    out_index = static_cast<int>(count);
    fds[count++] = {child.stdout_fd(), POLLIN, 0};
    // Standard input is polled only when there is something to write. An empty pipe is nearly
    // always writable, so poll would return at once and the loop would spin.
    if (stdin_open && !pending_input.empty()) {
      in_index = static_cast<int>(count);
      fds[count++] = {child.stdin_fd(), POLLOUT, 0};
    }
    // The tick bounds how long a stop request, a passed deadline or a new steering message can go
    // unnoticed while the child is quiet.
    int ready = ::poll(fds, count, static_cast<int>(limits.cli_tick.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = "CLI stream failed";
      break;
    }
    // Error and hang-up are included so that write runs and reports the cause through errno.
    if (in_index >= 0 && (fds[in_index].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t wrote = ::write(child.stdin_fd(), pending_input.data(), pending_input.size());
      // SIGPIPE is ignored above, so a closed pipe shows up here as EPIPE instead of ending this
      // process.
      if (wrote < 0 && errno == EPIPE) {
        // The program stopped reading, usually because it is ending: its
        // own output and exit say why, so keep reading them.
        input_refused = !prompt_sent;
        pending_input.clear();
        close_input();
        continue;
      }
      if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
        failure = prompt_sent ? "Cannot send a message to the CLI" : "Cannot send prompt to CLI";
        break;
      }
      if (wrote > 0) {
        size_t done = static_cast<size_t>(wrote);
        written_total += done;
        // Counts bytes to tell when the prompt itself is out. With a 100-byte prompt and a 30-byte
        // message queued, 110 bytes written means the prompt is sent and 20 bytes remain.
        if (written_total >= input.stdin_text.size()) prompt_sent = true;
        pending_input.erase(0, done);
        if (pending_input.empty()) {
          prompt_sent = true;
          if (!steering) close_input();
        }
      }
    }
    // A hang-up can arrive without POLLIN; reading then returns 0, which marks the end of the
    // output.
    if (fds[out_index].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t got = ::read(child.stdout_fd(), chunk.data(), chunk.size());
      if (got < 0) {
        if (errno != EAGAIN && errno != EINTR) failure = "CLI stream failed";
        continue;
      }
      last_activity = Clock::now();
      if (got == 0) {
        output_ended = true;
        break;
      }
      size_t begin = 0;
      size_t size = static_cast<size_t>(got);
      // Stops at the event that ends the turn, so later lines in the same chunk are not handled.
      while (begin < size && !failure && !turn_completed) {
        const char* start = chunk.data() + begin;
        const void* newline = std::memchr(start, '\n', size - begin);
        size_t take = newline ? static_cast<size_t>(static_cast<const char*>(newline) - start) : size - begin;
        // Keeps an unfinished line between reads, so an event split over two chunks is parsed once
        // its line break arrives.
        line_buffer.append(start, take);
        // One byte of room for a "\r" before the line break.
        if (line_buffer.size() > limits.cli_line_limit + 1) {
          failure = "CLI event exceeded limit";
          break;
        }
        begin += take;
        if (!newline) break;
        ++begin;
        std::string line = std::move(line_buffer);
        // A moved-from string has no guaranteed content, so it is cleared before the next line.
        line_buffer.clear();
        if (handle_line(line)) turn_completed = true;
      }
      continue;
    }
    // Children the program left behind may hold its output open: once the
    // program itself has ended and nothing came for a moment, the output
    // counts as ended.
    if (platform::child_has_exited(child.pid())) {
      // Set once, on the first pass without output after the exit, and not reset by later output.
      if (!leader_gone_at) leader_gone_at = Clock::now();
      if (Clock::now() - *leader_gone_at > limits.cli_orphan_grace) output_ended = true;
    }
  }

  // Usage gathered so far is still flushed, but an error from that is dropped so the first failure
  // is the one reported.
  if (failure) {
    close_steering();
    (void)flush_stream_usage(context, task, state);
    return give_up(*failure);
  }

  // End of the stream.
  close_steering();
  // A program that reads its input to the end can now finish by itself before the wait below runs
  // out.
  close_input();
  if (steering && steering->state->delivered() > 0) {
    Json follow_ups = Json::array();
    for (const std::string& text : steering->state->sent_texts()) follow_ups.push_back(text);
    task["followUps"] = std::move(follow_ups);
  }
  if (auto flushed = flush_stream_usage(context, task, state); !flushed) {
    kill_group_and_reap(child, attached);
    return fail(flushed.error().message);
  }
  // A program that confirmed its turn but does not end in time is ended
  // here; its own exit status is then unknown rather than a failure.
  const bool ended_by_itself = platform::drain_until_exited(
      child, std::chrono::duration_cast<std::chrono::milliseconds>(limits.cli_exit_wait),
      [&] { return stop && stop->stop_requested(); });
  // The kill is needed even after a normal exit, because other members of the group may still run.
  // A leader that has already exited keeps its own status.
  int status = kill_group_and_reap(child, attached);
  if (status == -1) return fail("Cannot read provider exit status");
  // Stays empty when a signal ended the program. In a confined run 137 (128 + 9) is emptied too,
  // so both are reported as "no exit code".
  std::optional<int> exit_code;
  if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
  // bubblewrap reports a program ended by a signal as 128 + the signal.
  if (exit_code && input.command.confined && *exit_code > 128 && *exit_code < 128 + NSIG) exit_code.reset();
  // False only when the turn was confirmed and the child had to be killed; the status then
  // reflects our own signal.
  const bool status_known = ended_by_itself || !turn_completed;
  // A stop request wins even over a finished answer. It is tested after the reap because it can
  // also cut the wait short.
  if (stop && stop->stop_requested()) return fail(std::string(kRunCancelled));

  // An empty output is a failure even with a confirmed turn and exit code 0.
  bool failed = !turn_completed || (status_known && (!exit_code || *exit_code != 0)) || state.output.empty();
  if (failed) {
    std::string summary = accounts::summarize_process_error(utf8_lossy(error_output.bytes(limits.cli_exit_wait)));
    // This message is used only when the CLI gave no reason of its own.
    if (input_refused && summary.empty() && state.last_cli_error.empty()) return fail("Cannot send prompt to CLI");
    return fail(compose_cli_failure(state.last_cli_error, summary, exit_code, turn_completed, state.output.empty()));
  }
  // A non-empty finalOutput on the task takes precedence over the streamed text.
  if (const Json* final_output = prompts::text::member(task, "finalOutput"); final_output != nullptr && final_output->is_string() &&
                                                                              !final_output->get_ref<const std::string&>().empty()) {
    return final_output->get<std::string>();
  }
  return state.output;
}

}  // namespace velmar::engine
