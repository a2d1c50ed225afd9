#include "runs/cli_process.h"

#include <atomic>
#include <cerrno>
#include <thread>
#include <csignal>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "platform/child_exit.h"
#include "base/json_limits.h"
#include "base/text.h"
#include "health/async_runtime.h"
#include "accounts/agent_command.h"
#include "accounts/process_io.h"
#include "prompts/cancellation.h"
#include "prompts/steering.h"
#include "prompts/text_util.h"
#include "requests/task_record.h"
#include "runs/run_notices.h"

namespace velmar::engine {
namespace {

using Clock = std::chrono::steady_clock;

// Standard error is drained by the accounts' side task into a shared tail;
// the run reads the tail at its end to explain a failure.
struct ErrorOutput {
  std::shared_ptr<accounts::SharedTail> tail = std::make_shared<accounts::SharedTail>();
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);

  void start(int fd) {
    auto executor = shared_runtime().context().get_executor();
    auto pipe = accounts::adopt_child_pipe(executor, fd);
    if (!pipe) {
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

namespace {

Result<platform::ChildProcess> start_cli_child(const CliCommand& command) {
  auto spawned = platform::spawn_process(command.spec);
  if (!spawned) return fail("Failed to start official CLI");
  if (spawned->pid() < 0) return fail("CLI process disappeared");
  VELMAR_TRY_VOID(accounts::cli_containment_error(static_cast<std::uint32_t>(spawned->pid())));
  return std::move(*spawned);
}

// What the run learns of the program's end.
struct CliExit {
  std::optional<int> code;
  bool known = false;  // false when the program was ended here after its turn
};

// One run of an agent program, from its start to its answer.
class CliRun {
 public:
  CliRun(const RunContext& context, Json& task, StreamState& state, const CliProcessInput& input,
         const requests::StopFlag& stop, platform::ChildProcess child)
      : context_(context),
        limits_(context.options.limits),
        task_(task),
        state_(state),
        input_(input),
        stop_(stop),
        task_id_(requests::task_id_of(task)),
        child_(std::move(child)),
        pipes_(child_) {
    if (stop_) attached_.emplace(stop_, child_.pid());
  }

  Result<std::string> run() {
    if (child_.stdin_fd() < 0) return give_up("CLI input unavailable");
    if (input_.command.stream_json_input) steering_ = prompts::open_steering_channel(task_id_);
    if (child_.stdout_fd() < 0) return give_up("CLI output unavailable");
    error_output_.start(child_.stderr_fd());
    state_.output.clear();
    pipes_.send(input_.stdin_text);
    prompt_sent_ = input_.stdin_text.empty();
    // Steering messages go in on the same input while the program runs.
    if (!steering_) pipes_.close_input_when_sent();

    if (auto ended = read_stream()) return give_up(std::move(*ended));
    if (failure_) {
      close_steering();
      (void)flush_stream_usage(context_, task_, state_);
      return give_up(*failure_);
    }
    close_steering();
    pipes_.close_input();
    VELMAR_TRY_VOID(finish_stream());
    VELMAR_TRY(ended, read_exit());
    return answer_or_failure(*ended);
  }

 private:
  bool stop_requested() const { return stop_ && stop_->stop_requested(); }

  void close_steering() {
    if (steering_ && steering_open_) prompts::close_steering_channel(task_id_);
    steering_open_ = false;
  }

  // The whole group gets SIGKILL while the leader's id is still held, then
  // the leader is reaped.
  int kill_group_and_reap() {
    ::kill(-child_.pid(), SIGKILL);
    attached_.reset();
    return child_.wait();
  }

  Result<std::string> give_up(std::string message) {
    close_steering();
    sync_partial_output(task_, state_);
    kill_group_and_reap();
    return fail(std::move(message));
  }

  // Reads the program's events until its turn completes or its output ends.
  // A stop or a time limit is the reason to give up; other failures are
  // left in failure_.
  std::optional<std::string> read_stream() {
    platform::PipeLoop loop;
    loop.on_output = [this](std::string_view chunk) { return take_output(chunk); };
    loop.on_turn = [this] {
      if (input_.approvals) note_approval_forgeries(context_, task_, *input_.approvals, false);
      return take_steering_messages();
    };
    loop.on_quiet = [this] { return !output_left_open(); };
    loop.on_input_written = [this](size_t bytes) { note_input_written(bytes); };
    loop.on_input_error = [this](int error) { return take_input_error(error); };
    loop.stop_requested = [this] { return stop_requested(); };
    loop.deadline = Clock::now() + limits_.cli_total;
    loop.idle_limit = input_.execution_mode_work ? limits_.cli_idle_work : limits_.cli_idle;
    loop.tick = limits_.cli_tick;
    loop.ends_with_output = true;
    const platform::PipeLoopResult result = pipes_.run(loop);
    switch (result.end) {
      case platform::PipeLoopEnd::stopped:
        return std::string(kRunCancelled);
      case platform::PipeLoopEnd::timed_out:
      case platform::PipeLoopEnd::idle:
        return std::string("Provider timed out");
      case platform::PipeLoopEnd::poll_failed:
        failure_ = "CLI stream failed";
        break;
      case platform::PipeLoopEnd::finished:
        if (result.output_error != 0) failure_ = "CLI stream failed";
        break;
      case platform::PipeLoopEnd::by_caller:
        break;
    }
    return std::nullopt;
  }

  bool take_steering_messages() {
    if (!steering_) return true;
    while (auto message = steering_->receiver.try_receive()) pipes_.send(*message);
    if (prompt_sent_ && pipes_.input_queued() == 0 && !steering_->state->accepting()) pipes_.close_input();
    return true;
  }

  void note_input_written(size_t bytes) {
    written_total_ += bytes;
    if (written_total_ >= input_.stdin_text.size() || pipes_.input_queued() == 0) prompt_sent_ = true;
  }

  bool take_input_error(int error) {
    // The program stopped reading, usually because it is ending: its own
    // output and exit say why, so keep reading them.
    if (error == EPIPE) {
      input_refused_ = !prompt_sent_;
      return true;
    }
    failure_ = prompt_sent_ ? "Cannot send a message to the CLI" : "Cannot send prompt to CLI";
    return false;
  }

  // Children the program left behind may hold its output open: once the
  // program itself has ended and nothing came for a moment, the output
  // counts as ended.
  bool output_left_open() {
    if (!platform::child_has_exited(child_.pid())) return false;
    if (!leader_gone_at_) leader_gone_at_ = Clock::now();
    return Clock::now() - *leader_gone_at_ > limits_.cli_orphan_grace;
  }

  // Splits output into lines; false once the run should stop reading.
  bool take_output(std::string_view chunk) {
    while (!chunk.empty() && !failure_ && !turn_completed_) {
      const size_t newline = chunk.find('\n');
      const size_t take = newline == std::string_view::npos ? chunk.size() : newline;
      line_buffer_.append(chunk.substr(0, take));
      // One byte of room for a "\r" before the line break.
      if (line_buffer_.size() > limits_.cli_line_limit + 1) {
        failure_ = "CLI event exceeded limit";
        break;
      }
      if (newline == std::string_view::npos) break;
      chunk.remove_prefix(take + 1);
      std::string line = std::move(line_buffer_);
      line_buffer_.clear();
      if (handle_line(line)) turn_completed_ = true;
    }
    return !failure_ && !turn_completed_;
  }

  // Handles one complete line; true when the turn ended.
  bool handle_line(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > limits_.cli_line_limit) {
      failure_ = "CLI event exceeded limit";
      return false;
    }
    if (!is_valid_utf8(line)) {
      failure_ = "CLI stream failed";
      return false;
    }
    Json event = parse_outside_json(line);
    if (event.is_discarded()) return false;  // warnings and other text lines
    if (auto handled = handle_stream_event(context_, task_, state_, event); !handled) {
      failure_ = handled.error().message;
      return false;
    }
    std::string type = event.is_object() ? prompts::text::member_text(event, "type") : std::string();
    bool ends = (state_.method == "codex") ? type == "turn.completed" : type == "result";
    if (!ends) return false;
    // A steered Claude Code run goes on until every message has its own result.
    if (state_.method == "claude-code" && steering_) return steering_->state->note_turn_result();
    return true;
  }

  // The steering messages the program took become the task's followUps.
  Result<void> finish_stream() {
    if (steering_ && steering_->state->delivered() > 0) {
      Json follow_ups = Json::array();
      for (const std::string& text : steering_->state->sent_texts()) follow_ups.push_back(text);
      requests::TaskRecord record = requests::TaskRecord::from_json(task_);
      record.follow_ups = std::move(follow_ups);
      record.write_to(task_);
    }
    if (auto flushed = flush_stream_usage(context_, task_, state_); !flushed) {
      kill_group_and_reap();
      return fail(flushed.error().message);
    }
    return {};
  }

  // A program that confirmed its turn but does not end in time is ended
  // here; its own exit status is then unknown rather than a failure.
  Result<CliExit> read_exit() {
    const bool ended_by_itself = platform::drain_until_exited(
        child_, std::chrono::duration_cast<std::chrono::milliseconds>(limits_.cli_exit_wait),
        [this] { return stop_requested(); });
    int status = kill_group_and_reap();
    if (status == -1) return fail("Cannot read provider exit status");
    CliExit ended{std::nullopt, ended_by_itself || !turn_completed_};
    if (WIFEXITED(status)) ended.code = WEXITSTATUS(status);
    // bubblewrap reports a program ended by a signal as 128 + the signal.
    if (ended.code && input_.command.confined && *ended.code > 128 && *ended.code < 128 + NSIG) ended.code.reset();
    if (stop_requested()) return fail(std::string(kRunCancelled));
    return ended;
  }

  Result<std::string> answer_or_failure(const CliExit& ended) {
    bool failed = !turn_completed_ || (ended.known && (!ended.code || *ended.code != 0)) || state_.output.empty();
    if (failed) {
      std::string summary =
          accounts::summarize_process_error(utf8_lossy(error_output_.bytes(limits_.cli_exit_wait)));
      if (input_refused_ && summary.empty() && state_.last_cli_error.empty()) return fail("Cannot send prompt to CLI");
      return fail(compose_cli_failure(state_.last_cli_error, summary, ended.code, turn_completed_, state_.output.empty()));
    }
    const std::string final_output = requests::text_of(requests::TaskRecord::from_json(task_).final_output);
    if (!final_output.empty()) {
      return final_output;
    }
    return state_.output;
  }

  const RunContext& context_;
  const EngineLimits& limits_;
  Json& task_;
  StreamState& state_;
  const CliProcessInput& input_;
  const requests::StopFlag& stop_;
  const std::string task_id_;
  platform::ChildProcess child_;
  std::optional<prompts::StopFlagGroupGuard> attached_;
  std::optional<prompts::SteeringChannel> steering_;
  bool steering_open_ = true;
  ErrorOutput error_output_;
  platform::ChildPipes pipes_;
  bool prompt_sent_ = false;
  bool input_refused_ = false;
  size_t written_total_ = 0;
  bool turn_completed_ = false;
  std::optional<std::string> failure_;
  std::string line_buffer_;
  std::optional<Clock::time_point> leader_gone_at_;
};

}  // namespace

Result<std::string> run_cli_process(const RunContext& context, Json& task, StreamState& state,
                                    const CliProcessInput& input, const requests::StopFlag& stop) {
  VELMAR_TRY(child, start_cli_child(input.command));
  CliRun run(context, task, state, input, stop, std::move(*child));
  return run.run();
}

}  // namespace velmar::engine
