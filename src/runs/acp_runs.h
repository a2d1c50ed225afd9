#pragma once
// ACP accounts in the run engine: a task on an ACP account runs as an ACP
// client session, confined like every other agent program, with the run's
// tool servers; the accounts' validation and connection check of ACP
// accounts are installed with the engine.
#include "base/error.h"
#include "acp/run.h"
#include "runs/provider_run.h"
#include "runs/run_context.h"
#include "runs/run_tools.h"

namespace velmar::engine {

// The run sandbox, the deadlines and the client version for ACP agents.
// `sandbox` holds what the run's tool servers need (tool_confinement); the
// agent's folder and its borrowed sign-in are added when it starts. The
// form with the data folder alone is for a check, which has no tools.
acp::AcpRunOptions acp_run_options(RunConfinement sandbox, const EngineOptions& options);
acp::AcpRunOptions acp_run_options(const fs::path& root, const EngineOptions& options);

// The run's tool servers as session/new lists them: [{name, command, args, env: [{name, value}]}].
Json acp_tool_server_list(const RunTools& tools);

Result<ProviderAnswer> run_acp(const RunContext& context, Json& task, const Json& account,
                               const requests::StopFlag& stop);

// Registers the validation and the connection check of ACP accounts with
// the accounts library.
void install_acp_account_hooks(const EngineOptions& options);

}  // namespace velmar::engine
