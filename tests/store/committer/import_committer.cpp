// Stages and commits two chat imports in one workspace and reports each step
// on standard output ("first committed", "committing", "second committed").
// The crash test kills it with SIGKILL during the second commit. The key
// comes from the key-file setting in the environment.
#include <atomic>
#include <cstdio>
#include <string>

#include "store/store.h"

using namespace velmar::store;

namespace {

bool stage_job(WorkspaceStore& store, const std::string& job, const std::string& prefix, int conversations,
               int messages) {
  if (!write_entity(store, "import_jobs", {{"id", job}, {"status", "ready"}})) return false;
  for (int c = 0; c < conversations; ++c) {
    Conversation conversation;
    conversation.id = prefix + std::to_string(c);
    conversation.source_id = "src-" + conversation.id;
    conversation.provider = "chatgpt";
    conversation.account_id = "acc";
    conversation.title = "Imported " + conversation.id;
    conversation.timestamp = 1'700'000'000 + c;
    conversation.raw = {{"n", c}};
    for (int m = 0; m < messages; ++m) {
      std::string id = conversation.id + "-m" + std::to_string(m);
      conversation.messages.push_back(
          Message{id, id, std::nullopt, m % 2 ? "assistant" : "user", "text of " + id, m, nullptr});
    }
    if (!stage_import_conversation(store, job, conversation)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: import_committer <workspace.sqlite3>\n");
    return 2;
  }
  auto opened = open_workspace_store(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().message.c_str());
    return 1;
  }
  WorkspaceStore& store = *opened;
  set_search_index_status(SearchIndexStatus::ready);
  std::atomic<bool> cancel{false};
  if (!stage_job(store, "first", "f", 5, 3) || !commit_import_job(store, "first", "", cancel)) return 1;
  std::printf("first committed\n");
  std::fflush(stdout);
  if (!stage_job(store, "second", "s", 1500, 4)) return 1;
  std::printf("committing\n");
  std::fflush(stdout);
  auto second = commit_import_job(store, "second", "", cancel);
  if (!second) {
    std::fprintf(stderr, "%s\n", second.error().message.c_str());
    return 1;
  }
  std::printf("second committed\n");
  std::fflush(stdout);
  return 0;
}
