// The history broker of a confined run: only the run's token is answered,
// and the socket's folder goes with the broker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/test_support.h"
#include "tools/history_broker.h"

namespace velmar::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One request line to the broker's socket and its answer line.
json ask(const fs::path& socket, const json& request) {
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
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  return json::parse(reply, nullptr, false);
}

TEST(HistoryBroker, AnswersOnlyTheRunsToken) {
  velmar::testing::TempDir dir("history-broker");
  fs::path folder;
  {
    auto broker = start_history_broker(dir.path(), "run-1", dir / "missing.sqlite3", HistoryScope{"*", ""});
    ASSERT_TRUE(broker) << broker.error().message;
    folder = (*broker)->folder();
    EXPECT_EQ((*broker)->token().size(), 64u);
    json refused = ask((*broker)->socket(), {{"token", std::string(64, '0')}, {"tool", "search_history"}});
    EXPECT_EQ(refused, json({{"text", "This run's history is not available"}, {"isError", true}}));
    EXPECT_EQ(ask((*broker)->socket(), {{"tool", "search_history"}})["isError"], true);
    // The right token reaches the tools (here a workspace that is not there).
    json answered = ask((*broker)->socket(), {{"token", (*broker)->token()}, {"tool", "nope"}});
    EXPECT_EQ(answered["isError"], true);
    EXPECT_NE(answered["text"], "This run's history is not available");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(start_history_broker(dir.path(), "../x", dir / "w", HistoryScope{"*", ""}));
}

}  // namespace
}  // namespace velmar::tools
