/*
 * Runs a chat task against an HTTP service, either a local Ollama server or an OpenAI-compatible
 * one, and streams the answer as it arrives. Each run function resolves the address and hands
 * stream_post a chunk handler; body bytes go from libcurl's write callback through a LineSplitter
 * to the provider's line handler, which extends the answer, sends progress events and tells when
 * the answer is complete. The request loop and the callbacks share one Transfer, through which a
 * callback reports success or failure. Once streaming has begun, a failed run stores the words
 * received so far on the task.
 */
#include "runs/http_runs.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/text.h"
#include "accounts/account_commands.h"
#include "accounts/account_records.h"
#include "accounts/endpoints.h"
#include "prompts/text_util.h"
#include "requests/task_record.h"
#include "store/workspace_lock.h"

namespace velmar::engine {
namespace {

using Clock = std::chrono::steady_clock;
namespace text = prompts::text;

// "901 or more whole seconds": limits of whole seconds compare in whole
// seconds, shorter test limits exactly.
bool limit_passed(Clock::duration elapsed, std::chrono::milliseconds limit) {
  // With a limit of 2 seconds, 2.9 seconds count as 2 and are still allowed; the limit has passed
  // at 3.0 seconds.
  if (limit >= std::chrono::seconds(1)) {
    return std::chrono::duration_cast<std::chrono::seconds>(elapsed) > std::chrono::duration_cast<std::chrono::seconds>(limit);
  }
  return elapsed > limit;
}

// The caller supplies the wording of each failure, so stream_post can serve both kinds of
// provider.
struct StreamMessages {
  std::string unreachable;  // transport failure before the headers
  std::string interrupted;  // body read failure
  std::string timed_out;    // streaming time passed
  std::function<std::string(long)> status_error;  // non-2xx answer
};

// The request body is sent, then every body chunk goes to `on_chunk`, which
// answers true once the answer is complete (the rest is not read).
struct StreamOutcome {
  bool completed = false;
  // A 2xx body ended before the handler reported completion; the caller decides what that means.
  bool body_ended = false;
};

// State of one request, written by the callbacks and read by the loop in stream_post. The
// callbacks run inside curl_multi_perform on the same thread, so no lock is needed.
struct Transfer {
  long status = 0;
  bool headers_done = false;
  // Empty until the final headers are in; its presence switches the loop from the waiting limit to
  // the streaming limit.
  std::optional<Clock::time_point> streaming_since;
  std::function<Result<bool>(std::string_view)> on_chunk;
  std::function<std::string(long)> status_error;
  std::optional<std::string> abort_error;
  bool completed = false;
  CURL* easy = nullptr;
};

// libcurl passes one header line at a time. A status line opens a new header block and the empty
// line closes it, which is the moment the streaming time starts.
size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    transfer->headers_done = false;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 || status == 0) {  // an interim 1xx answer is followed by the real one
      transfer->status = status;
      transfer->headers_done = true;
      transfer->streaming_since = Clock::now();
    }
  }
  // Any other count would make libcurl fail the transfer.
  return bytes;
}

// Takes a piece of the body. Returning fewer bytes than were given makes libcurl stop, so 0 ends
// the transfer here for success as well as failure, and the fields of Transfer tell the two apart.
size_t write_callback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  // Covers a body that arrives before the header callback has seen the end of a header block.
  if (!transfer->headers_done) {
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &transfer->status);
    transfer->headers_done = true;
    transfer->streaming_since = Clock::now();
  }
  if (transfer->status < 200 || transfer->status > 299) {
    // The error text comes from the status number alone; the body of a rejected request is not
    // looked at.
    transfer->abort_error = transfer->status_error(transfer->status);
    return 0;
  }
  auto handled = transfer->on_chunk(std::string_view(data, bytes));
  if (!handled) {
    transfer->abort_error = handled.error().message;
    return 0;
  }
  if (*handled) {
    transfer->completed = true;
    return 0;  // later bytes are not read
  }
  return bytes;
}

// Runs may start on several threads at once, and the library's global setup must happen exactly
// once before the first handle is made.
void global_curl_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Sends one POST and drives it until the handler is done, the body ends, a limit passes or a stop
// is requested. It blocks the calling thread throughout, so callers can let on_chunk capture their
// local variables by reference.
Result<StreamOutcome> stream_post(const RunContext& context, const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                                  const requests::StopFlag& stop, const StreamMessages& messages,
                                  std::function<Result<bool>(std::string_view)> on_chunk) {
  const EngineLimits& limits = context.options.limits;
  global_curl_init();
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (easy == nullptr || multi == nullptr) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return fail("Cannot initialize local client");
  }
  Transfer transfer;
  transfer.easy = easy;
  transfer.on_chunk = std::move(on_chunk);
  transfer.status_error = messages.status_error;
  curl_slist* header_list = nullptr;
  // Only noted in the loop and acted on after it, when cleanup exists to free the list and both
  // handles.
  bool bad_header = false;
  for (const auto& [name, value] : headers) {
    // A header value with a line break would add headers of its own.
    if (value.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n:") != std::string::npos) bad_header = true;
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  }
  header_list = curl_slist_append(header_list, "Content-Type: application/json");
  header_list = curl_slist_append(header_list, "Accept: text/event-stream, application/x-ndjson, application/json");
  // An empty value removes the "Expect: 100-continue" header, which libcurl may add to larger
  // posts and which can hold the body back while it waits for an interim answer.
  header_list = curl_slist_append(header_list, "Expect:");
  // The easy handle leaves the multi handle before either is freed, and the header list goes last
  // because the transfer refers to it.
  auto cleanup = [&] {
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(header_list);
  };
  if (bad_header) {
    cleanup();
    return fail(messages.unreachable);
  }
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the data, so the body must live until cleanup; the
  // size is given separately and the text is not searched for an end.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  // Together with the empty proxy below, this keeps proxy settings from the environment from
  // applying, so requests go straight to the service.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // A redirect is not followed, so the key in the headers goes to no other address; a 3xx answer
  // ends as a status error.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // An empty string offers every compression this libcurl supports and has it decoded before the
  // write callback sees the body.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.http_client_timeout.count()));
  curl_multi_add_handle(multi, easy);

  const Clock::time_point started = Clock::now();
  StreamOutcome outcome;
  std::optional<std::string> failure;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    // The callbacks' own results are looked at before libcurl's, since a transfer they stopped on
    // purpose shows up there as a write error.
    if (transfer.abort_error) {
      failure = transfer.abort_error;
      break;
    }
    // Checked before the stop flag and the limits, so an answer that completed in this round is
    // kept even if a stop arrives at the same time.
    if (transfer.completed) {
      outcome.completed = true;
      break;
    }
    // Nothing is running any more, so the transfer's final result waits in the message queue.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      if (transfer.abort_error) failure = transfer.abort_error;
      else if (transfer.completed) outcome.completed = true;
      else if (result == CURLE_OK) {
        long status = 0;
        // A rejection without a body never reaches write_callback, so the status is checked here
        // too: an empty 401 would otherwise pass for a finished body.
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) failure = messages.status_error(status);
        else outcome.body_ended = true;
      } else {
        // Whether the headers had arrived separates a service that could not be reached from an
        // answer that broke off.
        failure = transfer.headers_done ? messages.interrupted : messages.unreachable;
      }
      break;
    }
    if (stop && stop->stop_requested()) {
      failure = std::string(kRunCancelled);
      break;
    }
    auto now = Clock::now();
    // Two limits follow each other: http_client_timeout runs from the start until the headers are
    // in, then http_stream_limit runs from that moment. Time spent waiting for the headers is not
    // taken off the streaming time.
    if (transfer.streaming_since) {
      if (limit_passed(now - *transfer.streaming_since, limits.http_stream_limit)) {
        failure = messages.timed_out;
        break;
      }
    } else if (limit_passed(now - started, limits.http_client_timeout)) {
      failure = messages.unreachable;
      break;
    }
    // Sleeps until the connection has something to do or one tick has gone by, so a quiet service
    // delays the stop and limit checks by about a tick at most.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(limits.http_tick.count()), nullptr);
  }
  cleanup();
  if (failure) return fail(*failure);
  return outcome;
}

// Splits chunks into lines; `on_line` answers true when the answer is complete.
class LineSplitter {
 public:
  // The limit is for a single line, counted in bytes without its line break.
  explicit LineSplitter(size_t limit) : limit_(limit) {}
  template <typename F>
  Result<bool> feed(std::string_view chunk, F&& on_line) {
    // An unfinished line stays in the buffer for the next call: chunks "ab" and "c\nd" give the
    // line "abc" and leave "d".
    size_t begin = 0;
    while (begin < chunk.size()) {
      size_t newline = chunk.find('\n', begin);
      size_t end = newline == std::string_view::npos ? chunk.size() : newline;
      // Tested before appending, so the buffer never grows past the limit, even when no line break
      // ever comes.
      if (buffer_.size() + (end - begin) > limit_) return fail("Provider output exceeded limit");
      buffer_.append(chunk.substr(begin, end - begin));
      if (newline == std::string_view::npos) break;
      begin = newline + 1;
      // The line is moved out and the buffer cleared before the handler runs, so the next line
      // starts empty whatever the handler answers.
      std::string line = std::move(buffer_);
      buffer_.clear();
      VELMAR_TRY(done, on_line(line));
      // Whatever follows in the chunk is dropped once the handler reports completion.
      if (*done) return true;
    }
    return false;
  }
  // The text after the last line break, which a caller may still want to handle when the body ends
  // without one.
  std::string& rest() { return buffer_; }

 private:
  size_t limit_;
  std::string buffer_;
};

// Keeps a count that is missing or not a number as null, so an unknown count is not mistaken for
// zero.
Json number_or_null(const Json& object, std::string_view key) {
  const Json* value = text::member(object, key);
  return (value != nullptr && value->is_number()) ? *value : Json(nullptr);
}

std::string request_body(const Json& task) {
  Json body = {{"model", requests::or_null(requests::TaskRecord::from_json(task).model)},
               {"messages", task.value(requests::task_member::kRequestMessages, Json::array())},
               {"stream", true}};
  // The replace handler puts U+FFFD in place of invalid UTF-8; with the default handler, dump
  // would throw on such text in the messages.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void emit_delta(const RunContext& context, const Json& task, const std::string& piece) {
  context.emit(kTaskProgressEvent, {{"id", requests::task_id_of(task)}, {"delta", piece}});
}

bool is_json_white_space_only(std::string_view line) {
  return line.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

}  // namespace

// Turns a status outside the 2xx range into a text for the user. The exact cases come first and
// the 5xx range after them, and all others, such as 400 or a redirect, get the general rejection.
std::string service_http_error_text(long status) {
  if (status == 401 || status == 403) {
    return fmt::format("The service answered {}. Check the API key and account permissions.", status);
  }
  if (status == 404) return "The service answered 404. Check the API address and model name.";
  if (status == 429) return "The service reports a usage limit (429)";
  if (status >= 500 && status <= 599) {
    return fmt::format("The service is temporarily unavailable ({}). Try again later; changing your key or model may not help.", status);
  }
  return fmt::format("The service rejected the request ({}). Check the service's API requirements.", status);
}

// Gives the answer back when it is complete and not empty. Completion is tested first, so a stream
// that broke off before its first word is reported as cut off and not as an empty answer.
Result<ModelAnswer> empty_answer_error(std::string answer, Json usage, bool completed) {
  if (!completed) return fail("The answer was cut off before the service confirmed completion");
  if (answer.empty()) return fail("The service sent no answer");
  return ModelAnswer{std::move(answer), std::move(usage)};
}

// Handles one line of newline-separated JSON and answers true on the line whose "done" is true. A
// line that is not JSON, or one that carries an "error" member, ends the run.
Result<bool> handle_ollama_stream_line(const RunContext& context, std::string_view line, std::string& answer, Json& usage,
                                       const Json& task) {
  if (is_json_white_space_only(line)) return false;
  Json value = parse_outside_json(line);
  if (value.is_discarded()) return fail("Ollama sent an invalid response");
  if (value.is_object() && value.contains("error")) return fail("Ollama reported a generation error");
  if (const Json* message = text::member(value, "message"); message != nullptr && message->is_object()) {
    if (const Json* content = text::member(*message, "content"); content != nullptr && content->is_string()) {
      const std::string& piece = content->get_ref<const std::string&>();
      // Compared before appending, so the stored answer stays within the limit and the piece that
      // would exceed it is not sent as progress.
      if (answer.size() + piece.size() > context.options.limits.answer_limit) return fail("Provider output exceeded limit");
      answer += piece;
      if (!piece.empty()) emit_delta(context, task, piece);
    }
  }
  // Reached after the content has been added, so words on the closing line still count. The token
  // counts are read from this line alone.
  if (const Json* done = text::member(value, "done"); done != nullptr && done->is_boolean() && done->get<bool>()) {
    usage = {{"promptTokens", number_or_null(value, "prompt_eval_count")},
             {"completionTokens", number_or_null(value, "eval_count")},
             {"cost", nullptr}};
    return true;
  }
  return false;
}

// Handles one line of a server-sent event stream and answers true for "data: [DONE]". Lines
// without the "data:" prefix, such as comments, event names and the blank lines between events,
// are passed over.
Result<bool> handle_service_stream_line(const RunContext& context, std::string_view raw, std::string& answer, Json& usage,
                                        const Json& task) {
  // Invalid bytes are replaced first, so one bad character does not make the whole event
  // unreadable to the JSON parser.
  std::string decoded = utf8_lossy(raw);
  std::string_view line = text::trim(decoded);
  if (!line.starts_with("data:")) return false;
  std::string_view data = text::trim(line.substr(5));
  if (data == "[DONE]") return true;
  Json event = parse_outside_json(data);
  // An event that does not parse is skipped and the stream goes on, unlike in the Ollama handler,
  // where it ends the run.
  if (event.is_discarded()) return false;
  if (const Json* reported = text::member(event, "usage"); reported != nullptr && reported->is_object()) {
    // A report without a numeric prompt count leaves the usage seen earlier in place; a later full
    // report replaces it.
    if (const Json* prompt = text::member(*reported, "prompt_tokens"); prompt != nullptr && prompt->is_number()) {
      usage = {{"promptTokens", *prompt}, {"completionTokens", number_or_null(*reported, "completion_tokens")}, {"cost", nullptr}};
    }
  }
  // Usage has been read by now because an event that reports it may have an empty "choices" list.
  // Only the first choice adds to the answer.
  if (const Json* choices = text::member(event, "choices"); choices != nullptr && choices->is_array() && !choices->empty()) {
    if (const Json* delta = text::member((*choices)[0], "delta"); delta != nullptr && delta->is_object()) {
      if (const Json* content = text::member(*delta, "content"); content != nullptr && content->is_string() &&
                                                                  !content->get_ref<const std::string&>().empty()) {
        answer += content->get_ref<const std::string&>();
        emit_delta(context, task, content->get<std::string>());
      }
    }
  }
  return false;
}

// Whatever ends a run early, the words it had received stay on the task (and
// the usage, when the service had reported it), as an agent program's do.
Result<ModelAnswer> keep_partial_answer(Json& task, const std::string& answer, const Json& usage, Error error) {
  requests::TaskRecord record = requests::TaskRecord::from_json(task);
  record.partial_output = answer;
  // Without a report from this run, the usage already on the task is left as it is.
  if (!usage.is_null()) record.usage = usage;
  record.write_to(task);
  return std::unexpected(std::move(error));
}

// Sends the task's messages to the local server and reads its answer line by line. Failures before
// the request return at once and leave the task unchanged; later ones go through
// keep_partial_answer.
Result<ModelAnswer> run_ollama_chat(const RunContext& context, Json& task, const Json& account,
                                    const requests::StopFlag& stop) {
  // Only the failure matters here; the client itself is not used, since stream_post makes its own
  // handles.
  VELMAR_TRY_VOID(accounts::build_local_http_client());
  VELMAR_TRY(base, accounts::resolve_local_endpoint(account));
  std::string origin = base->origin();
  if (origin.empty() || origin.find("://") == std::string::npos) return fail("Invalid endpoint");
  const std::string url = origin + "/api/chat";

  std::string answer;
  Json usage = nullptr;
  LineSplitter lines(context.options.limits.http_line_limit);
  StreamMessages messages{"Ollama request failed; check local service", "Ollama stream interrupted",
                          "Local provider timed out", [](long status) {
                            return status == 429 ? service_http_error_text(429) : std::string("Ollama rejected request");
                          }};
  auto streamed = stream_post(context, url, {}, request_body(task), stop, messages, [&](std::string_view chunk) {
    return lines.feed(chunk, [&](const std::string& line) {
      return handle_ollama_stream_line(context, line, answer, usage, task);
    });
  });
  if (!streamed) return keep_partial_answer(task, answer, usage, streamed.error());
  bool complete = streamed->completed;
  // The closing line may come without a line break, in which case the splitter still holds it and
  // it is handled here, once.
  if (!complete && !lines.rest().empty()) {
    std::string last = std::move(lines.rest());
    auto done = handle_ollama_stream_line(context, last, answer, usage, task);
    if (!done) return keep_partial_answer(task, answer, usage, done.error());
    complete = *done;
  }
  // Both conditions must hold for success: the server confirmed the end and at least one word
  // arrived.
  if (!complete || answer.empty())
    return keep_partial_answer(task, answer, usage, Error{"Provider stream ended without a completed response"});
  return ModelAnswer{std::move(answer), std::move(usage)};
}

// Sends the task to a service that speaks the chat-completions protocol. The stored key is read
// first, then the address is settled, from an override for the provider when one is set and
// otherwise from the account.
Result<ModelAnswer> run_openai_compatible_chat(const RunContext& context, Json& task, const Json& account,
                                               const requests::StopFlag& stop) {
  std::optional<std::string> key;
  {
    // The guard lives only in this block, so the workspace is not kept locked while the answer
    // streams.
    VELMAR_TRY(guard, store::lock_workspace(context.services->store));
    VELMAR_TRY(read, accounts::read_api_key(guard->store(), text::member_text(account, "id")));
    key = *read;
  }
  std::string provider = text::member_text(account, "provider");
  std::string base_text;
  if (auto it = context.options.service_base_overrides.find(provider); it != context.options.service_base_overrides.end()) {
    base_text = it->second;
  } else {
    VELMAR_TRY(base, accounts::resolve_provider_endpoint(account));
    base_text = base->text;
  }
  // Joining a relative path replaces whatever follows the last slash: a base ending in "/v1" would
  // lose "v1", while "/v1/" leads to "/v1/chat/completions".
  if (base_text.empty() || base_text.back() != '/') base_text += '/';
  auto parsed = accounts::parse_absolute_url(base_text);
  if (!parsed) return fail("Invalid address");
  const std::string url = parsed->join("chat/completions");
  VELMAR_TRY_VOID(accounts::build_local_http_client());

  std::vector<std::pair<std::string, std::string>> headers;
  // An account without a stored key sends no authentication headers, and the service decides
  // whether to accept that.
  if (key) {
    accounts::HttpRequest request;
    accounts::add_provider_auth_headers(request, provider, *key);
    headers = request.headers;
  }
  std::string answer;
  Json usage = nullptr;
  LineSplitter lines(context.options.limits.http_line_limit);
  const size_t answer_limit = context.options.limits.answer_limit;
  StreamMessages messages{"The service is unreachable", "The answer was cut off", "The service timed out",
                          [](long status) { return service_http_error_text(status); }};
  auto streamed = stream_post(context, url, headers, request_body(task), stop, messages, [&](std::string_view chunk) -> Result<bool> {
    bool done = false;
    auto fed = lines.feed(chunk, [&](const std::string& line) -> Result<bool> {
      auto handled = handle_service_stream_line(context, line, answer, usage, task);
      if (!handled) return handled;
      // Remembered instead of returned, so lines after "[DONE]" in the same chunk, such as a usage
      // report, are still handled.
      if (*handled) done = true;
      return false;  // the lines of a chunk are all read
    });
    if (!fed) return fed;
    // The line handler adds words without a check of its own, so the answer is measured here after
    // each chunk and can exceed the limit by what one chunk held before the run fails.
    if (answer.size() > answer_limit || lines.rest().size() > context.options.limits.http_line_limit) {
      return fail("Provider output exceeded limit");
    }
    return done;
  });
  if (!streamed) return keep_partial_answer(task, answer, usage, streamed.error());
  // The answer and the usage are passed as copies, because the failure branch below still needs
  // them for the task.
  auto finished = empty_answer_error(answer, usage, streamed->completed);
  if (!finished) return keep_partial_answer(task, answer, usage, finished.error());
  return finished;
}

}  // namespace velmar::engine
