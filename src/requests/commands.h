#pragma once
// Window command bodies of the request side. Each takes the call's decoded
// JSON arguments and the services, and answers a JSON value or the error
// text for the window. Arguments of the wrong JSON type, and missing
// required ones, are refused before any work with
// "Missing or invalid argument: <name>".
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/run_intake.h"
#include "requests/services.h"

namespace velmar::requests {

// create_run {conversationId, accountId, agentId, model, prompt,
// includeContext, branch?, dependsOn?, routeRole?, includeHistory?,
// attachments?, effort?, quick?, plugins?, forTask?, continued?, language?,
// continueFrom?} -> the task record, or the steered running task.
Result<Json> create_run_command(const ServicesHandle& services, const Json& args);

// decide_run {id, approve} -> the updated task record.
Result<Json> decide_run_command(const ServicesHandle& services, const Json& args);

// cancel_run {id} -> null.
Result<Json> cancel_run_command(const ServicesHandle& services, const Json& args);

// The argument decoding of create_run.
Result<CreateRunArgs> decode_create_run_args(const Json& args);

// cancel_task_record (prompts) over the locked store and the task manager.
Result<void> cancel_task(const RequestServices& services, std::string_view task_id, std::string_view reason);

}  // namespace velmar::requests
