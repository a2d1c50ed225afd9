#pragma once
// Tasks of model-service accounts run as one streamed HTTP chat request: a
// local Ollama (`ollama`, POST /api/chat, one JSON object per line) or an
// OpenAI-compatible service (`api`, POST <endpoint>/chat/completions,
// server-sent events; Anthropic's accounts use the same route with their
// own headers). Each piece of answer text goes to the window as it arrives.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "runs/run_context.h"

namespace velmar::engine {

struct ModelAnswer {
  std::string answer;
  Json usage = nullptr;  // {promptTokens, completionTokens, cost: null}
};

// A run that ends early leaves what it had received in the task's
// `partialOutput` (and `usage`, when the service reported it).
Result<ModelAnswer> run_ollama_chat(const RunContext& context, Json& task, const Json& account,
                                    const requests::StopFlag& stop);
Result<ModelAnswer> run_openai_compatible_chat(const RunContext& context, Json& task, const Json& account,
                                               const requests::StopFlag& stop);

// One Ollama line (without its line break): true when it completed the answer.
Result<bool> handle_ollama_stream_line(const RunContext& context, std::string_view line, std::string& answer,
                                       Json& usage, const Json& task);
// One line of a server-sent event stream: true when it was "data: [DONE]".
Result<bool> handle_service_stream_line(const RunContext& context, std::string_view line, std::string& answer,
                                        Json& usage, const Json& task);

Result<ModelAnswer> empty_answer_error(std::string answer, Json usage, bool completed);
std::string service_http_error_text(long status);

}  // namespace velmar::engine
