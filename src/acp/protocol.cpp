/*
 * Carries JSON-RPC messages between Velmar and the agent and turns what arrives into forms the
 * rest of the client uses. Bytes from the descriptor go through the reader into the line buffer,
 * which hands out one line at a time; a parsed line can then be classified and, by its kind,
 * become an activity entry, a plan or an error text. Writing goes the other way, one compact
 * object per line. The buffer keeps its position between calls, so one reader must serve one
 * descriptor for its whole life.
 */
#include "acp/protocol.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "accounts/agent_command.h"
#include "prompts/text_util.h"

namespace velmar::acp {

namespace {

namespace text = prompts::text;

constexpr size_t kReadChunk = 65'536;

}  // namespace

void AcpLineBuffer::append(std::string_view bytes) {
  // Drop what was handed out before the buffer grows again.
  if (begin_ > 0 && (begin_ == data_.size() || begin_ > kReadChunk)) {
    data_.erase(0, begin_);
    // scanned_ is never below begin_, so this cannot wrap below zero.
    scanned_ -= begin_;
    begin_ = 0;
  }
  data_.append(bytes);
}

AcpLineBuffer::Take AcpLineBuffer::take_line(std::string& line) {
  // Continues where the last search stopped, so a long line that arrives in many reads is not
  // searched from its start each time.
  const size_t newline = data_.find('\n', scanned_);
  if (newline == std::string::npos) {
    scanned_ = data_.size();
    // One byte of room for a "\r" before the line end.
    if (data_.size() - begin_ > limit_ + 1) return Take::too_long;
    return Take::need_more;
  }
  size_t end = newline;
  if (end > begin_ && data_[end - 1] == '\r') --end;
  // begin_ stays in place, so a line that is too long gives the same answer on every later call;
  // the stream cannot be resumed behind it.
  if (end - begin_ > limit_) return Take::too_long;
  line.assign(data_, begin_, end - begin_);
  begin_ = newline + 1;
  scanned_ = begin_;
  return Take::line;
}

AcpLineReader::Status AcpLineReader::next(std::string& line, std::chrono::milliseconds wait) {
  // One fixed end time for the whole call: interruptions and pieces of a line do not prolong the
  // wait.
  const auto until = std::chrono::steady_clock::now() + wait;
  char chunk[kReadChunk];
  for (;;) {
    // The buffer is asked before the descriptor, because one read can bring several lines and poll
    // knows nothing of those already read. A wait of 0 therefore gives buffered lines only.
    switch (buffer_.take_line(line)) {
      case AcpLineBuffer::Take::line: return Status::line;
      case AcpLineBuffer::Take::too_long: return Status::too_long;
      case AcpLineBuffer::Take::need_more: break;
    }
    // Tested after the buffer, so lines read before the end are all handed out first.
    if (ended_) return Status::ended;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Status::timeout;
    pollfd fd{fd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Status::read_error;
    }
    if (ready == 0) return Status::timeout;
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0) {
      // Nothing to read after all, or a signal came; the loop waits again for the time that is
      // left.
      if (errno == EAGAIN || errno == EINTR) continue;
      return Status::read_error;
    }
    if (got == 0) {
      // A last line without its line end still counts.
      ended_ = true;
      // The added line end lets take_line return the rest in the next round; the call after that
      // finds nothing and reports the end. With no rest, adding it would invent an empty line.
      if (buffer_.has_rest()) buffer_.append("\n");
      continue;
    }
    buffer_.append(std::string_view(chunk, static_cast<size_t>(got)));
  }
}

Result<void> write_to_agent(int fd, const Json& message) {
  std::string buffer;
  buffer.reserve(128);
  try {
    // dump throws on text that is not valid UTF-8. This happens before the first write, so the
    // agent never gets part of such a message. Line breaks inside strings are escaped, which
    // leaves the added "\n" as the only one.
    buffer = message.dump();
  } catch (const std::exception&) {
    return fail("Cannot write to the agent");
  }
  buffer.push_back('\n');
  size_t done = 0;
  while (done < buffer.size()) {
    // A pipe may take only part of the message; `done` marks where the next write goes on. A
    // closed pipe is seen here as an error because start_agent ignores SIGPIPE, which would
    // otherwise end the process.
    const ssize_t wrote = ::write(fd, buffer.data() + done, buffer.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno == EAGAIN) {
      pollfd out{fd, POLLOUT, 0};
      if (::poll(&out, 1, 1000) < 0 && errno != EINTR) return fail("The agent stopped reading");
      continue;
    }
    if (wrote <= 0) return fail("The agent stopped reading");
    done += static_cast<size_t>(wrote);
  }
  return {};
}

AcpMessageKind classify_acp_message(const Json& message) {
  if (!message.is_object()) return AcpMessageKind::other;
  auto method = message.find("method");
  auto id = message.find("id");
  // Must be tested before the answer case: {"id":3,"method":"session/request_permission"} also has
  // an integer id, but it is the agent asking, not answering.
  if (method != message.end() && method->is_string() && id != message.end() && !id->is_null())
    return AcpMessageKind::request;
  if (method != message.end() && method->is_string() && method->get_ref<const std::string&>() == "session/update")
    return AcpMessageKind::notification;
  if (id != message.end() && (id->is_number_unsigned() || (id->is_number_integer() && id->get<long long>() >= 0)))
    return AcpMessageKind::answer;
  return AcpMessageKind::other;
}

long long answer_id(const Json& message) {
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return -1;
  if (id->is_number_unsigned()) {
    const auto value = id->get<unsigned long long>();
    // Larger ids become -1, the same as no id: 1,000,000 is kept and 1,000,001 is not. The bound
    // also keeps the cast in range.
    return value > 1'000'000 ? -1 : static_cast<long long>(value);
  }
  return id->get<long long>();
}

std::string acp_error_text(const Json& error) {
  const std::string* message = text::member_string(error, "message");
  const std::string summary = accounts::summarize_process_error(message != nullptr ? *message : std::string("error"));
  const Json* data = text::member(error, "data");
  // The error's data is searched along with its message, since the hint at a sign-in may be in
  // either. The replace handler keeps invalid UTF-8 in the data from throwing.
  const std::string probe =
      text::unicode_lower(summary) + " " + (data != nullptr ? data->dump(-1, ' ', false, Json::error_handler_t::replace) : "null");
  const Json* code = text::member(error, "code");
  // The code -32000 is enough by itself; the words catch agents that use another code.
  const bool sign_in = (code != nullptr && code->is_number_integer() && code->get<long long>() == -32000) ||
                       probe.find("auth") != std::string::npos || probe.find("login") != std::string::npos ||
                       probe.find("sign in") != std::string::npos;
  if (sign_in) {
    return "The agent needs a sign-in first: open a terminal, start the agent once and sign in, then try again (" + summary +
           ")";
  }
  return "The agent answered with an error: " + summary;
}

Json tool_call_activity(const Json& update, long long now_secs) {
  std::string kind = text::member_text(update, "kind");
  if (kind.empty() && !text::member_string(update, "kind")) kind = "other";
  std::string activity = "tool";
  // A kind that is missing or not listed here stays "tool".
  if (kind == "read" || kind == "search") activity = "read";
  else if (kind == "edit" || kind == "move" || kind == "delete") activity = "file";
  else if (kind == "execute") activity = "terminal";
  else if (kind == "fetch") activity = "web";

  const std::string* title_text = text::member_string(update, "title");
  const std::string title = title_text != nullptr ? *title_text : std::string("tool");
  std::string path;
  if (const Json* locations = text::member(update, "locations"); locations != nullptr && locations->is_array() &&
                                                                  !locations->empty()) {
    path = text::member_text((*locations)[0], "path");
  }
  std::string line = title;
  // The path of the first location is added only when the title lacks it: "Edit" with a.cpp
  // becomes "Edit a.cpp", while "Edit a.cpp" stays as it is.
  if (!path.empty() && title.find(path) == std::string::npos) line += " " + path;
  Json entry = {{"at", now_secs < 0 ? 0 : now_secs}, {"kind", activity}, {"text", text::shorten_to_one_line(line, 200)}};
  const Json* raw = text::member(update, "rawInput");
  const bool browser = (raw != nullptr && text::member_text(*raw, "ServerName") == "velmar_browser") ||
                       title.find("velmar_browser") != std::string::npos;
  // This mark is what makes AcpProgressSink::activity open the browser pane; the key is left out
  // otherwise.
  if (browser) entry["browser"] = true;
  return entry;
}

Json plan_entries(const Json& update) {
  Json plan = Json::array();
  const Json* entries = text::member(update, "entries");
  if (entries == nullptr || !entries->is_array()) return plan;
  for (const Json& entry : *entries) {
    if (plan.size() == kMaxPlanEntries) break;
    std::string status = text::member_text(entry, "status");
    // An unknown or missing status counts as not started, so the plan holds just these three
    // values.
    if (status != "in_progress" && status != "completed") status = "pending";
    plan.push_back({{"text", text::shorten_to_one_line(text::member_text(entry, "content"), 160)}, {"status", status}});
  }
  return plan;
}

}  // namespace velmar::acp
