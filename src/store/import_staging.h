#pragma once
// Chat imports are staged before they touch the conversation tables: each
// imported conversation is one sealed row of `staged` under its job, the
// window pages through them and files them under projects, and a confirmed
// job is merged into the workspace in short batches, each its own
// transaction, with an undo journal (`import_undo`) that takes a cancelled,
// failed or interrupted commit back whole. Callers hold the workspace lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/conversations.h"
#include "store/workspace_store.h"

namespace velmar::store {

inline constexpr std::string_view kImportCancelled = "Import cancelled; no history changes committed";
inline constexpr size_t kStagedPageSize = 20;

// A conversation's staged row before it is written: its id and sealed document.
struct StagedRow {
  std::string id;
  std::string payload;
};

// Seals the conversation (taken by value: its JSON members move into the
// document) for its staged row; the store is not touched, so a reader can do
// it without the workspace lock. A conversation without an id
// is refused ("Invalid conversation"): the commit could never reach it.
Result<StagedRow> seal_staged_conversation(Conversation conversation);
// The same, with the conversation left whole: a thread that seals what
// another made leaves the freeing to its maker (memory freed by another
// thread than the one that took it costs the allocator's locks).
Result<StagedRow> seal_staged_conversation_in_place(Conversation& conversation);

// Writes (or replaces) the rows, in order, in one transaction that does not
// wait for the disk (staged rows go at the next open anyway); `also` runs in
// the same transaction after them. Inside a transaction they join it.
Result<void> write_staged_rows(WorkspaceStore& store, std::string_view job_id, const std::vector<StagedRow>& rows,
                               const std::function<Result<void>()>& also = {});

// Seals and writes one conversation's row (write_staged_rows of one).
Result<void> stage_import_conversation(WorkspaceStore& store, std::string_view job_id, const Conversation& conversation);

// {samples: at most 20 {id, title, messages (count), warnings, timestamp,
// destinationProject} in id order from the offset, total}.
Result<nlohmann::json> read_staged_page(WorkspaceStore& store, std::string_view job_id, uint32_t offset);

// The sealed payload of one staged row; a missing row is an error.
Result<std::string> read_staged_payload(WorkspaceStore& store, std::string_view job_id, std::string_view staged_id);

// Files a staged conversation of a "ready" job under a project ("" for none).
Result<void> set_import_destination(WorkspaceStore& store, std::string_view job_id, std::string_view conversation_id,
                                    std::string_view project_id);

// Deletes the job's staged rows (none is not an error), in batches.
Result<void> discard_staged_import(WorkspaceStore& store, std::string_view job_id,
                                   const BetweenBatches& between = {});

struct ImportCommitCounts {
  uint64_t new_conversations = 0;
  uint64_t new_messages = 0;
  int32_t updated_messages = 0;
  // Stored messages with the same id whose text differs and was not
  // extended, and incoming messages whose id belongs to another conversation.
  int32_t conflicts = 0;
  // Conversations whose own destination project no longer existed.
  uint64_t destinations_gone = 0;
};
// {newConversations, newMessages, updatedMessages, conflicts, deduplicated
// true}, and destinationsGone when some were.
nlohmann::json to_json(const ImportCommitCounts& counts);

// Checks the destination project, then merges the job's staged rows, in id
// order, into the workspace: source records, headers, messages (new,
// extended, conflicting), the destination project (the row's own, else
// `destination`) and the index; the last batch marks the job record
// "completed" with its report (and copies it to source_imports), then the
// staged rows go. Each batch is one BEGIN IMMEDIATE transaction of about
// 5 ms of work at most, and `between` runs after each. A failure or cancel
// rolls its batch back and undoes the earlier ones from the journal, so the
// workspace and the staged rows are left as they were.
Result<nlohmann::json> commit_import_job(WorkspaceStore& store, std::string_view job_id, std::string_view destination,
                                         const std::atomic<bool>& cancel, const BetweenBatches& between = {});

// At open: takes back every commit that a crash or kill stopped midway.
Result<void> undo_interrupted_import_commits(WorkspaceStore& store);

// The lowercase SHA-256 hex of "<conversation id>:<compact JSON of raw>",
// the key of the conversation's source record.
Result<std::string> source_record_hash(std::string_view conversation_id, const nlohmann::json& raw);

}  // namespace velmar::store
