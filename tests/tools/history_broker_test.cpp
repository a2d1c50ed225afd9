// The history broker of a confined run: only the run's token is answered,
// and the socket's folder goes with the broker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include "platform/keystore.h"
#include "store/store.h"
#include "support/test_support.h"
#include "tools/history_broker.h"

namespace velmar::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One request line to the broker's socket and its answer line.
json ask(const fs::path& socket, const json& request) {
  // sun_path is a short fixed array and a test folder's path may be longer than it. Naming the
  // folder through its open descriptor keeps the address short however deep the folder lies. The
  // descriptor has to stay open until connect has resolved the name.
  int dir = ::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string name = "/proc/self/fd/" + std::to_string(dir) + "/" + socket.filename().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(dir);
  const std::string line = request.dump() + "\n";
  EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  std::string reply;
  char chunk[4096];
  // Reads until the other side closes, so this helper returns only once the broker has ended the
  // connection after its answer.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  // Parsing without exceptions turns an empty or broken reply into a discarded value instead of a
  // throw.
  return json::parse(reply, nullptr, false);
}

TEST(HistoryBroker, AnswersOnlyTheRunsToken) {
  velmar::testing::TempDir dir("history-broker");
  // Declared outside the block so that the path can still be checked once the broker is destroyed.
  fs::path folder;
  {
    // The workspace file does not exist, and the broker still has to start.
    auto broker = start_history_broker(dir.path(), "run-1", dir / "missing.sqlite3", HistoryScope{"*", ""});
    ASSERT_TRUE(broker) << broker.error().message;
    folder = (*broker)->folder();
    EXPECT_EQ((*broker)->token().size(), 64u);
    // This token has the same length as the real one, so its length does not give it away.
    json refused = ask((*broker)->socket(), {{"token", std::string(64, '0')}, {"tool", "search_history"}});
    EXPECT_EQ(refused, json({{"text", "This run's history is not available"}, {"isError", true}}));
    EXPECT_EQ(ask((*broker)->socket(), {{"tool", "search_history"}})["isError"], true);
    // The right token reaches the tools (here a workspace that is not there).
    json answered = ask((*broker)->socket(), {{"token", (*broker)->token()}, {"tool", "nope"}});
    // Both kinds of refusal are errors, so the text is what shows that this request got past the
    // token check.
    EXPECT_EQ(answered["isError"], true);
    EXPECT_NE(answered["text"], "This run's history is not available");
  }
  EXPECT_FALSE(fs::exists(folder));
  // A run id that would climb out of the given folder is refused at the start.
  EXPECT_FALSE(start_history_broker(dir.path(), "../x", dir / "w", HistoryScope{"*", ""}));
}

// Runs of one workspace going at the same time share its history (and its
// word index), each answered within its own scope, and one run's end leaves
// the other's answers as they were.
TEST(HistoryBroker, OverlappingRunsEachKeepTheirScope) {
  velmar::testing::TempDir dir("history-broker-shared");
  ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  store::reset_data_key_cache_for_tests();
  const auto workspace = dir / "workspace.sqlite3";
  {
    auto opened = store::open_workspace_store(workspace);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(store::write_entity(*opened, store::EntityKind::accounts, json{{"id", "acc"}, {"provider", "openai"}}));
    ASSERT_TRUE(store::write_entity(*opened, store::EntityKind::projects, json{{"id", "p1"}, {"name", "Alpha"}}));
    // One chat in p1 and one in no project, both holding "gateway": scope p1 must find 1 and scope
    // * must find 2.
    for (const char* project : {"p1", ""}) {
      auto chat = store::create_native_chat(*opened, "acc", "", project);
      ASSERT_TRUE(chat) << chat.error().message;
      ASSERT_TRUE(store::append_chat_message(*opened, *chat, "user", std::string("the gateway of ") + project,
                                             json::object()));
    }
  }
  auto in_project = start_history_broker(dir.path(), "run-a", workspace, HistoryScope{"p1", ""});
  auto everywhere = start_history_broker(dir.path(), "run-b", workspace, HistoryScope{"*", ""});
  ASSERT_TRUE(in_project && everywhere);
  // An answer whose text is no JSON object counts as 0 results, so an error shows up as a wrong
  // count.
  auto results = [](const std::unique_ptr<RunBroker>& broker) {
    json answer = ask(broker->socket(), {{"token", broker->token()},
                                         {"tool", "search_history"},
                                         {"arguments", {{"query", "gateway"}}}});
    json parsed = json::parse(answer.value("text", ""), nullptr, false);
    return parsed.is_object() ? parsed["results"].size() : size_t{0};
  };
  // Each thread fills its own array, and both are read after the joins, so no lock is needed.
  size_t project_answers[40] = {}, wide_answers[40] = {};
  {
    std::thread a([&] {
      for (size_t& found : project_answers) found = results(*in_project);
    });
    std::thread b([&] {
      for (size_t& found : wide_answers) found = results(*everywhere);
    });
    a.join();
    b.join();
  }
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(project_answers[i], 1u);
    EXPECT_EQ(wide_answers[i], 2u);
  }
  // The arrow reaches the unique_ptr inside the result, so this destroys the first run's broker
  // while the second keeps answering.
  in_project->reset();
  EXPECT_EQ(results(*everywhere), 2u);
  everywhere->reset();
  ::unsetenv(std::string(platform::kDataKeyFileVariable).c_str());
  store::reset_data_key_cache_for_tests();
}

}  // namespace
}  // namespace velmar::tools
