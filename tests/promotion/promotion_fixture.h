#pragma once
// A sealed workspace with one project, the services' loopback HTTPS
// stand-in (every service host reaches it) and a scripted browser that
// follows the sign-in page's redirect back to the callback listener.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "health/workspace_services.h"
#include "platform/keystore.h"
#include "platform/system_open.h"
#include "promotion/accounts.h"
#include "promotion/command.h"
#include "promotion/services.h"
#include "promotion/signin.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "store/workspace_store.h"
#include "support/https_stand_in.h"
#include "support/test_support.h"

namespace velmar::promotion::testing {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using velmar::testing::CannedAnswer;
using velmar::testing::HttpsStandIn;
using velmar::testing::SeenRequest;

// The hosts of every provider, for the stand-in's certificate.
inline std::vector<std::string> all_service_hosts() {
  return {"accounts.google.com", "oauth2.googleapis.com", "openidconnect.googleapis.com", "login.microsoftonline.com",
          "graph.microsoft.com", "www.dropbox.com", "api.dropboxapi.com", "www.linkedin.com", "api.linkedin.com",
          "www.googleapis.com", "content.dropboxapi.com", "tenant.sharepoint.com", "gmail.googleapis.com",
          "youtube.googleapis.com"};
}

// The value of one query or form parameter (percent escapes left as sent).
inline std::string parameter(const std::string& text, const std::string& name) {
  const std::string query = text.substr(text.find('?') == std::string::npos ? 0 : text.find('?') + 1);
  for (size_t at = 0; at <= query.size();) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

class PromotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stand_in_.ok());
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    ::setenv("VELMAR_TEST_PUBLISHING_CONNECT", ("127.0.0.1:" + std::to_string(stand_in_.port())).c_str(), 1);
    ::setenv("VELMAR_TEST_PUBLISHING_AUTHORITY", stand_in_.ca_file().c_str(), 1);
    ::setenv("VELMAR_TEST_OAUTH_CALLBACK_PORT", velmar::testing::test_oauth_callback_port_text().c_str(), 1);
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir_ / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    services_ = health::new_workspace_services(std::move(*opened), dir_.path());
    write(store::EntityKind::projects, {{"id", "p1"}, {"name", "Project"}});
    write(store::EntityKind::projects, {{"id", "p2"}, {"name", "Other"}});
    saved_programs_ = platform::system_open_programs();
    use_browser("follow");
  }
  void TearDown() override {
    // Every listener ends (a cancel or a failure) before the next test binds the port.
    for (const std::string& id : sessions_) (void)authorization_session(id, true);
    EXPECT_TRUE(wait_for_listeners(std::chrono::seconds(10)));
    platform::set_system_open_programs(saved_programs_);
    ::unsetenv("VELMAR_TEST_PUBLISHING_CONNECT");
    ::unsetenv("VELMAR_TEST_PUBLISHING_AUTHORITY");
    ::unsetenv("VELMAR_TEST_OAUTH_CALLBACK_PORT");
    ::unsetenv(std::string(platform::kDataKeyFileVariable).c_str());
    store::reset_data_key_cache_for_tests();
  }

  void write(store::EntityKind kind, const Json& record) {
    auto guard = store::lock_workspace(services_.store);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store::write_entity(guard->store(), kind, record));
  }
  Json read(const std::string& id) {
    auto guard = store::lock_workspace(services_.store);
    auto record = store::read_entity(guard->store(), store::EntityKind::settings, id);
    return record && *record ? **record : Json();
  }
  Result<Json> act(const std::string& action, Json payload = Json::object()) {
    auto answer = promotion_account_action(services_, action, payload);
    if (answer && (action == "connect")) sessions_.push_back(json_id(*answer));
    return answer;
  }
  static std::string json_id(const Json& value) { return value.value("id", ""); }
  // A saved account of `service` in project p1 with a client ID and secret.
  Json account(const std::string& service, Json fields = Json::object()) {
    Json payload = {{"service", service}, {"name", "My " + service}, {"clientId", "client-" + service},
                    {"clientSecret", "app-secret-" + service}, {"projectId", "p1"}};
    payload.update(fields);
    auto saved = act("save", payload);
    EXPECT_TRUE(saved) << saved.error().message;
    return saved ? read(json_id(*saved)) : Json();
  }
  // An authorized account whose tokens are those given.
  Json authorized(const std::string& service, Json tokens) {
    Json record = account(service);
    record["status"] = "authorized";
    record["tokens"] = std::move(tokens);
    write(store::EntityKind::settings, record);
    return record;
  }

  // The browser: "follow" asks for the sign-in page and follows its
  // redirect to the callback; "record" only writes down the address it was
  // given (to the file "opened"); "fail" cannot start.
  void use_browser(const std::string& how) {
    const fs::path script = dir_ / ("browser-" + how);
    std::ofstream out(script);
    out << "#!/bin/sh\n";
    if (how == "follow") {
      out << "exec curl -s -o /dev/null -L --max-redirs 1 --cacert '" << stand_in_.ca_file() << "'";
      for (const std::string& host : all_service_hosts()) out << " --connect-to " << stand_in_.connect_to(host);
      out << " \"$1\"\n";
    } else if (how == "record") {
      out << "printf '%s' \"$1\" > '" << (dir_ / "opened").string() << "'\n";
    } else if (how == "fail") {
      out << "exit 1\n";
    }
    out.close();
    fs::permissions(script, fs::perms::owner_all);
    platform::SystemOpenPrograms programs = saved_programs_;
    programs.opener = how == "fail" ? dir_ / "no-such-browser" : script;
    platform::set_system_open_programs(programs);
  }

  // The session once it is no longer waiting (or after `limit`).
  Json settled(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    Json state;
    while (std::chrono::steady_clock::now() < until) {
      auto session = authorization_session(id, false);
      if (!session) return Json{{"status", session.error().message}};
      state = *session;
      if (state.value("status", "") != "waiting") return state;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return state;
  }

  // The stand-in of every provider: the sign-in page redirects back with a
  // code, the token endpoint answers `token_answer`.
  void serve_sign_in(Json token_answer, std::string code = "the-code") {
    stand_in_.on([token_answer, code](const SeenRequest& r) -> CannedAnswer {
      if (r.method == "GET" && (r.path.find("/auth?") != std::string::npos || r.path.find("/authorize?") != std::string::npos ||
                                r.path.find("/authorization?") != std::string::npos)) {
        CannedAnswer redirect{302, ""};
        redirect.location = redirect_uri() + "?code=" + code + "&state=" + parameter(r.path, "state");
        return redirect;
      }
      if (r.method == "POST" && parameter(r.body, "grant_type") == "authorization_code") return {200, token_answer.dump()};
      return {404, "{}"};
    });
  }

  velmar::testing::TempDir dir_{"velmar promotion test"};
  HttpsStandIn stand_in_{dir_.path(), all_service_hosts()};
  health::WorkspaceServices services_;
  platform::SystemOpenPrograms saved_programs_;
  std::vector<std::string> sessions_;
};

}  // namespace velmar::promotion::testing
