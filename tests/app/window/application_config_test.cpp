// The fixed application context and the start-up around it.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/window/application_config.h"
#include "app/window_startup.h"
#include "platform/gtk/plugins.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window/window_start.h"

namespace {

using namespace velmar::app::window;

// Pins the fixed values the window start-up is built from (window sizes, content policies, updater
// settings, package data, icon) and then the start-up itself. The value tests call the
// configuration functions directly and compare exact results, so a change to a constant has to be
// made here too. The start-up tests follow control through plugin registration, the building of
// the context on a separate thread, and the failure paths. Each start that cannot go on must yield
// status 101 and a message on standard error. Some failures are provoked in this process with
// standard error captured, the display failures by running the real program as a child.
TEST(ApplicationConfig, OneMainWindowAtItsSizes) {
  const auto config = application_config();
  EXPECT_EQ(config.product_name, "Velmar");
  EXPECT_EQ(config.version, "0.2.98");
  EXPECT_EQ(config.identifier, "com.velmar.app");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Velmar — Your AI agent workspace");
  EXPECT_EQ(main.width, 1440);
  EXPECT_EQ(main.height, 960);
  EXPECT_EQ(main.min_width, 800);
  EXPECT_EQ(main.min_height, 600);
  EXPECT_FALSE(main.max_width || main.max_height);
  EXPECT_FALSE(main.center);
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
  EXPECT_EQ(config.security.capabilities, std::vector<std::string>{"main"});
  EXPECT_EQ(config.build.development_url, "http://127.0.0.1:1420/");
  EXPECT_EQ(config.build.frontend_folder, "../dist");
}

TEST(ApplicationConfig, PoliciesListTheirDirectivesInOrder) {
  // The whole string is compared, so directive order, spacing and the lack of a final semicolon
  // all count.
  EXPECT_EQ(release_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' velmar-asset: "
            "data:; media-src 'self' velmar-asset: blob:; font-src 'self'; connect-src velmar-ipc: "
            "velmar://localhost/admitted-file/; object-src 'none'; "
            "base-uri 'none'; frame-src 'none'; form-action 'none'");
  const std::string dev = development_policy();
  // The semicolon inside the searched text pins the end of the directive: another source added
  // after 'unsafe-inline' would make the search fail.
  EXPECT_NE(dev.find("script-src 'self' 'unsafe-inline';"), std::string::npos);
  EXPECT_NE(dev.find("connect-src velmar-ipc: velmar://localhost/admitted-file/ http://127.0.0.1:1420 ws://127.0.0.1:1420;"), std::string::npos);
  EXPECT_EQ(dev.find("base-uri"), std::string::npos);
  EXPECT_EQ(dev.find("frame-src"), std::string::npos);
  EXPECT_EQ(dev.find("form-action"), std::string::npos);
}

TEST(ApplicationConfig, UpdaterPackageAndIcon) {
  const auto plugins = application_config().plugins;
  ASSERT_TRUE(plugins.contains("updater"));
  const auto& updater = plugins["updater"];
  // Exactly endpoints, pubkey and windows; a fourth key fails here even if the three are right.
  EXPECT_EQ(updater.size(), 3u);
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_TRUE(endpoint.ends_with("/updates/latest.json"));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"], (velmar::gtk::Json{{"installMode", "passive"}}));

  const auto package = package_info();
  EXPECT_EQ(package.name, "Velmar");
  EXPECT_EQ(package.version.major, 0u);
  EXPECT_EQ(package.version.minor, 2u);
  EXPECT_EQ(package.version.patch, 98u);
  EXPECT_EQ(package.authors, "Velmar");
  EXPECT_EQ(package.description, "Velmar chat-first AI workspace");
  EXPECT_EQ(package.package_name, "halyx-ai-workspace");

  const auto icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(icon.rgba.size(), 4096u);
  // Byte 3 is the alpha value of the first pixel, the one in the corner.
  EXPECT_EQ(icon.rgba[3], 0) << "corners are transparent";
  // Row 16, column 4 is pixel 16 * 32 + 4 = 516, so its alpha is byte 516 * 4 + 3 = 2067.
  EXPECT_EQ(icon.rgba[(16 * 32 + 4) * 4 + 3], 255) << "the square is opaque";
}

TEST(ApplicationConfig, SemanticVersions) {
  using velmar::gtk::parse_semantic_version;
  EXPECT_TRUE(parse_semantic_version("0.2.98"));
  EXPECT_TRUE(parse_semantic_version("1.0.0-beta.1+build.5"));
  // All three numbers are required, without leading zeros, spaces or a "v". A hyphen must be
  // followed by a pre-release part, and no dot-separated piece of it may be empty, which rules out
  // "1.2.3-a..b".
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", " 1.2.3", "v1.2.3"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(WindowStartup, RegistersInTheStatedOrder) {
  auto builder = velmar::window::make_window_builder(velmar::app::placeholder_window_parts(), {});
  EXPECT_EQ(builder.registrations(),
            (std::vector<std::string>{"state", "plugin:dialog", "plugin:notification", "plugin:updater", "setup",
                                      "handler"}));
}

TEST(WindowStartup, PlaceholderHandlerNamesTheCommand) {
  auto parts = velmar::app::placeholder_window_parts();
  // Starts out as a success, so the check for an error below also fails if the handler never calls
  // back, or does so only after returning.
  velmar::Result<velmar::gtk::Json> answer = velmar::gtk::Json(nullptr);
  // True is expected even though the command ends in an error: the return value and the answer are
  // separate results.
  EXPECT_TRUE(parts.handler("app_version", velmar::gtk::Json::object(), [&](auto result) { answer = result; }));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "The command app_version is not available yet");
}

TEST(WindowStartup, ContextIsBuiltOnAThreadWith8MiBStack) {
  // Both start values would fail the checks below, so they also show that the builder really ran.
  std::size_t stack = 0;
  bool other_thread = false;
  const auto caller = pthread_self();
  std::optional<velmar::gtk::ApplicationContext> context;
  // The builder writes to these locals by reference and they are read straight after the call, so
  // the thread has to be finished by the time the call returns.
  const int status = velmar::app::build_context_on_large_stack(
      [&] {
        pthread_attr_t attr;
        // Fills attr with the attributes of the running thread, including its real stack size;
        // attr then has to be destroyed.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        other_thread = !pthread_equal(caller, pthread_self());
        return build_application_context(embedded_assets());
      },
      context);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(context.has_value());
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context->permissions.allowed.size(), 97u);
  EXPECT_TRUE(context->assets.get("/index.html").has_value());
}

TEST(WindowStartup, AFailingContextEndsWith101AndOneFixedLine) {
  ::testing::internal::CaptureStderr();
  // The exception must be turned into a status. Its text, "broken constant", must not appear,
  // since the full output is compared below.
  const int status = velmar::window::start_window_application(
      velmar::app::placeholder_window_parts(), {},
      []() -> velmar::gtk::ApplicationContext { throw std::runtime_error("broken constant"); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_EQ(err, "Velmar stopped: the generated application context failed during creation\n");
}

// Starts `program` in the window role with no display to open.
velmar::Result<velmar::platform::ProcessOutput> run_without_display(const std::filesystem::path& program,
                                                                     std::vector<std::string> args = {}) {
  velmar::platform::ProcessSpec spec;
  spec.program = program.string();
  spec.args = std::move(args);
  // Starts from this process's environment and removes both display variables, so neither an X11
  // nor a Wayland display is named to the child.
  auto env = velmar::platform::current_environment();
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  env["SHELL"] = "/bin/sh";
  // Even a start that ends early makes folders in its home.
  velmar::testing::TempDir home("velmar-window-no-display");
  velmar::testing::add_own_home(env, home.path());
  spec.environment = env;
  spec.keep_own_settings = true;
  spec.timeout = std::chrono::seconds(60);
  return velmar::platform::run_process(spec);
}

// The window role with no display to open: the build fails, naming why.
TEST(WindowStartup, ABuildThatFailsEndsWith101) {
  // The extra argument must not divert the program from the window role: both runs have to reach
  // the same display failure.
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"--files-mcp-extra"}}) {
    auto out = run_without_display(velmar::testing::velmar_binary(), args);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->exit_code, 101) << out->standard_error;
    EXPECT_NE(out->standard_error.find("Could not start Velmar: cannot open the display"), std::string::npos)
        << out->standard_error;
  }
}

// The program is one file: alone in an empty folder it opens the window
// module it carries and gets as far as the display.
TEST(WindowStartup, AProgramAloneInAFolderOpensItsOwnWindowModule) {
  velmar::testing::TempDir dir("velmar-window-alone");
  const std::filesystem::path program = dir / "velmar";
  // A hard link runs under its own name (no copy of a large sanitizer build)
  // when the temporary folder is on the build's file system.
  std::error_code linked;
  // With the error_code overload a failed link, such as one across file systems, is reported in
  // linked instead of thrown, and the copy below takes over.
  std::filesystem::create_hard_link(velmar::testing::velmar_binary(), program, linked);
  if (linked) std::filesystem::copy_file(velmar::testing::velmar_binary(), program);
  auto out = run_without_display(program);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->exit_code, 101) << out->standard_error;
  EXPECT_NE(out->standard_error.find("Could not start Velmar: cannot open the display"), std::string::npos)
      << out->standard_error;
}

// Bytes that are no module stop the window with one line and 101.
TEST(WindowStartup, AnUnloadableWindowModuleEndsWith101) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the E of
  // ELF is one. The string is a named local because the span in the second case points into its
  // buffer.
  const std::string not_elf = "\x7f" "ELF but nothing after it";
  struct Case {
    std::span<const unsigned char> bytes;
    const char* message;
  } cases[] = {
      {{}, "Velmar stopped: the window module is not part of this program\n"},
      {{reinterpret_cast<const unsigned char*>(not_elf.data()), not_elf.size()},
       "Velmar stopped: the window module could not be loaded: "},
  };
  for (const Case& c : cases) {
    // A writable array, because argv holds non-const char pointers; the list ends in a null
    // pointer as main's does.
    char name[] = "velmar";
    char* argv[] = {name, nullptr};
    ::testing::internal::CaptureStderr();
    const int status = velmar::app::run_window_application(1, argv, velmar::app::placeholder_window_parts(), c.bytes);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101);
    // Only the start is compared, as the second message goes on with details of the load failure
    // after its colon.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    // Even with those details added, the output must stay a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
