#pragma once
// After a run: what the agent asked for through the agents tool server
// (asks, files, notes, plans, to-dos, proposals, a call for the user) is
// checked again and carried out, the run's answer goes back to an agent
// that asked for it, and the run's agent tools folder is removed.
#include "agents/notices.h"

namespace velmar::agents {

inline constexpr size_t kMaxAsksPerRun = 5;
inline constexpr size_t kMaxCardsAndSkillsPerRun = 3;
inline constexpr size_t kMaxSchedulesPerRun = 2;
inline constexpr size_t kMaxTodosPerRun = 20;
inline constexpr size_t kMaxCardProposalsPerProject = 30;
inline constexpr size_t kMaxAgentNotesPerProject = 25;
inline constexpr uint64_t kScheduleProposalLifetime = 1'209'600;

// `task` is the finished run's record, changed in place (its run summary
// fields). Errors end the step early and leave the folder for the sweep.
Result<void> apply_agent_requests(const AgentServices& services, Json& task);

}  // namespace velmar::agents
