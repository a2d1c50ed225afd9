/*
 * Builds conversations as JSON in memory, writes them to disk as plain files or ZIP entries, and
 * runs imports on them through named commands. ImportFixture turns each command's callback into a
 * blocking call. Staging goes on after begin_import has answered, so its end is learned from the
 * events that RecordingApp collects under a mutex. The data key must be in place before the store
 * is opened, and the services must be in the app state before a command runs.
 */
#pragma once
// Chat exports made by the tests in the documented shapes: JSON files and
// ZIP archives written with libarchive, and a real workspace with the import
// commands behind a dispatcher.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/import_commands.h"
#include "app/commands/workspace_commands.h"
#include "app/dispatcher/dispatcher.h"
#include "health/workspace_services.h"
#include "platform/gtk/plugins.h"
#include "platform/keystore.h"
#include "requests/services.h"
#include "store/store.h"
#include "support/test_support.h"
#include "support/workspace_fixture.h"

namespace velmar::imports::testing {

using nlohmann::json;
namespace fs = std::filesystem;

// Binary mode keeps the text byte for byte, and an existing file is replaced.
inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Entries in the given order; `utf8_names` false stores raw name bytes.
inline void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression-level=1");
  // A fatal assertion returns from this helper only, not from the test that called it, and it
  // needs a function returning void.
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // A name ending in a slash, such as "data/", becomes a folder entry with size 0 and no data.
    const bool folder = !name.empty() && name.back() == '/';
    archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size is part of the entry's header, so it has to be set before the header is written.
    archive_entry_set_size(e, folder ? 0 : static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    if (!folder) archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the ZIP's central directory, without which readers cannot list the entries.
  archive_write_close(a);
  archive_write_free(a);
}

// A chat-service conversation with a message tree of `messages` nodes in
// one chain (root node without a message first).
inline json tree_conversation(const std::string& id, const std::string& title, int messages, double time = 1.7e9) {
  json mapping = {{"root", {{"parent", nullptr}, {"message", nullptr}}}};
  std::string parent = "root";
  // For id "c0" and 3 messages the chain is root, c0-n0, c0-n1, c0-n2. Even numbers speak as user,
  // odd ones as assistant, and each message is one second later than the one before.
  for (int m = 0; m < messages; ++m) {
    const std::string key = id + "-n" + std::to_string(m);
    mapping[key] = {{"parent", parent},
                    {"message",
                     {{"author", {{"role", m % 2 ? "assistant" : "user"}}},
                      {"content", {{"parts", {"text " + key}}}},
                      {"create_time", time + m}}}};
    parent = key;
  }
  // parent now names the last node added, or "root" when there are no messages, so current_node
  // points to the end of the chain.
  return {{"id", id}, {"title", title}, {"create_time", time}, {"current_node", parent}, {"mapping", mapping}};
}

// conversations(2) gives ids c0 and c1, titled "Chat 0" and "Chat 1" and created one second apart.
// Another prefix keeps a second batch from sharing ids with the first.
inline json conversations(int count, int messages = 2, const std::string& prefix = "c") {
  json list = json::array();
  for (int i = 0; i < count; ++i)
    list.push_back(tree_conversation(prefix + std::to_string(i), "Chat " + std::to_string(i), messages, 1.7e9 + i));
  return list;
}

// The window as the commands see it: events recorded, dialogs scripted.
class RecordingApp : public gtk::AppHandle {
 public:
  explicit RecordingApp(fs::path data) : data_(std::move(data)) {}
  gtk::ManagedState& state() override { return state_; }
  void emit(const std::string& event, const gtk::Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
    changed_.notify_all();
  }
  // There is no main loop in the tests, so the function runs at once on the calling thread.
  void run_on_main_thread(std::function<void()> fn) override { fn(); }
  fs::path app_data_dir() const override { return data_; }
  void set_main_window_title(const std::string&) override {}

  // Returns a copy, so the caller can read it while further events arrive.
  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits for an event whose payload has `status`; its payload.
  json wait_for_status(const std::string& id) {
    std::unique_lock lock(mutex_);
    json found;
    // The search covers all events so far, so a status sent before the wait began is found as
    // well. The first match wins, and after 120 seconds without one the result is null.
    changed_.wait_for(lock, std::chrono::seconds(120), [&] {
      for (const auto& [name, payload] : events_)
        if (payload.value("id", "") == id && payload.contains("status")) {
          found = payload;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  gtk::ManagedState state_;
  fs::path data_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> events_;
};

class ImportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    // Drops a key cached by an earlier test, so the next use reads the path just set in the
    // environment.
    store::reset_data_key_cache_for_tests();
    fs::create_directories(root());
    auto opened = store::open_workspace_store(root() / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    services_ = std::make_shared<health::WorkspaceServices>(health::new_workspace_services(std::move(*opened), root()));
    app_.state().manage(services_);
    // The request services work on the same store handle as the workspace services, not on a
    // second connection of their own.
    requests_ = std::make_shared<requests::RequestServices>(
        requests::make_request_services(root(), services_->store, {}, nullptr));
    app_.state().manage(requests_);
    dispatcher_.attach(app_);
    app::register_workspace_commands(dispatcher_);
    app::register_import_commands(dispatcher_);
    put("accounts", {{"id", "acc"}, {"provider", "openai"}, {"name", "Mine"}});
    put("accounts", {{"id", "claude"}, {"provider", "anthropic"}, {"name", "Other"}});
  }
  // The cached key belongs to a folder that is deleted with this fixture.
  void TearDown() override { store::reset_data_key_cache_for_tests(); }

  fs::path root() const { return dir_ / "ws"; }
  fs::path file(const std::string& name) const { return dir_ / name; }

  // Blocks until the callback has run, which is why the lambda may capture the local promise by
  // reference.
  Result<json> command(const std::string& name, json args) {
    std::promise<Result<json>> answer;
    auto future = answer.get_future();
    EXPECT_TRUE(dispatcher_.dispatch(name, std::move(args), [&](Result<json> r) { answer.set_value(std::move(r)); }));
    return future.get();
  }
  // Success becomes "<ok>", so comparing with an expected message fails visibly when a command was
  // not refused.
  std::string refusal(const std::string& name, json args) {
    auto r = command(name, std::move(args));
    return r ? "<ok>" : r.error().message;
  }
  json ok(const std::string& name, json args) {
    auto r = command(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
    return r ? *r : json();
  }

  // begin_import, then waits for staging to end; the job id.
  std::string stage(const fs::path& path, const std::string& provider = "openai", const std::string& account = "acc") {
    // begin_import answers with the job id while staging continues. A refusal fails the test and
    // gives an empty id, and no wait is started.
    auto id = command("begin_import", {{"path", path.string()}, {"provider", provider}, {"accountId", account}});
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    if (!id) return "";
    app_.wait_for_status(id->get<std::string>());
    return id->get<std::string>();
  }
  json job(const std::string& id) { return record("import_jobs", id).value_or(json()); }

  std::optional<json> record(std::string_view kind, std::string_view id) { return read_record(*services_, kind, id); }
  void put(std::string_view kind, const json& value) { put_record(*services_, kind, value); }
  // The table name goes into the statement itself, as SQL parameters cannot stand for identifiers.
  // Errors give -1, so they are not mistaken for an empty table.
  int64_t count_rows(const std::string& table) {
    auto locked = store::lock_workspace(services_->store);
    if (!locked) return -1;
    auto st = locked->store().prepare("SELECT COUNT(*) FROM " + table);
    if (!st || !st->step().value_or(false)) return -1;
    return st->column_int64(0);
  }

  // Members are destroyed in reverse order. dir_ comes first because app_ needs it when built, and
  // because the store must be closed before its folder is removed.
  velmar::testing::TempDir dir_{"chat-import"};
  RecordingApp app_{dir_ / "app-data"};
  app::Dispatcher dispatcher_;
  std::shared_ptr<health::WorkspaceServices> services_;
  std::shared_ptr<requests::RequestServices> requests_;
};

}  // namespace velmar::imports::testing
