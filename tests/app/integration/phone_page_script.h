#pragma once
// The phone page's Chromium scripts (phone-web/tests/*.mjs): what they need
// to run, and one run with its report, the script's last output line.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration_fixture.h"
#include "phone/static_content.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace velmar::app::testing {

// Node, or nothing (with the reason) when node, Chromium, phone-web's npm
// packages or the built page are missing.
inline std::optional<std::filesystem::path> phone_page_script_node(std::string& missing) {
  // The system's own: an integration test's PATH starts with fake agent programs.
  const std::string system_path = "/usr/local/bin:/usr/bin:/bin";
  auto node = platform::find_program("node", system_path);
  if (!std::filesystem::exists(velmar::testing::source_dir() / "phone-web" / "node_modules" / "playwright-core") ||
      !platform::find_program("chromium", system_path) || !node) {
    missing = "needs node, chromium and npm ci in phone-web";
    return std::nullopt;
  }
  if (phone::phone_page().empty()) {
    missing = "needs the phone page built (npm run build in phone-web)";
    return std::nullopt;
  }
  return *node;
}

struct PhonePageRun {
  bool ran = false;            // the script ran and ended well
  std::string output;          // its output, for a failure message
  nlohmann::json report;       // its last line, or discarded
};

inline PhonePageRun run_phone_page_script(const std::filesystem::path& node, const std::string& script,
                                          std::vector<std::string> args) {
  const std::filesystem::path path = velmar::testing::source_dir() / "phone-web" / "tests" / script;
  args.insert(args.begin(), path.string());
  platform::ProcessSpec spec{.program = node.string(),
                             .args = std::move(args),
                             .environment = std::nullopt,
                             .working_directory = path.parent_path(),
                             .stdin_data = {},
                             .timeout = std::chrono::minutes(3)};
  PhonePageRun run;
  auto ran = platform::run_process(spec);
  if (!ran) {
    run.output = ran.error().message;
    return run;
  }
  run.ran = ran->succeeded();
  run.output = ran->standard_output + ran->standard_error;
  std::string out = ran->standard_output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  run.report = nlohmann::json::parse(out.substr(out.rfind('\n') + 1), nullptr, false);
  return run;
}

// The started workspace of a phone page script, with a careful agent
// "Careful Clara" (its runs wait for approval) whose fake program answers
// "Done.". Skips when a script cannot run here.
class PhonePageTest : public IntegrationTest {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    std::string missing;
    auto found = phone_page_script_node(missing);
    if (!found) GTEST_SKIP() << missing;
    node_ = *found;
    start();
    velmar::testing::write_file(dir_ / "scenario.txt", kCodexDoneScenario);
    ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
    write("accounts", codex_account("codex-1"));
    add_agent("careful", {{"name", "Careful Clara"}, {"accountId", "codex-1"}, {"model", "model-a"}});
  }
  PhonePageRun run_script(const std::string& script, std::vector<std::string> args) {
    return run_phone_page_script(node_, script, std::move(args));
  }

  std::filesystem::path node_;
};

}  // namespace velmar::app::testing
