// Starts like the window application does (process start instant, the
// login-shell PATH repair with --path-repair, setup step, dispatcher)
// without a window, answers `startup_database_status`, and
// prints "answered <ms since process start> <answer>".
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "app/command_line_mode.h"
#include "app/dispatcher/install.h"
#include "platform/gtk/framework.h"
#include "platform/shell_path.h"

namespace {

class HeadlessApp : public velmar::gtk::AppHandle {
 public:
  explicit HeadlessApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
  velmar::gtk::ManagedState& state() override { return state_; }
  void emit(const std::string&, const velmar::gtk::Json&) override {}
  void run_on_main_thread(std::function<void()> fn) override { fn(); }
  std::filesystem::path app_data_dir() const override { return dir_; }
  void set_main_window_title(const std::string&) override {}

 private:
  velmar::gtk::ManagedState state_;
  std::filesystem::path dir_;
};

}  // namespace

int main(int argc, char** argv) {
  velmar::app::mark_process_start();
  if (argc < 2) {
    std::fputs("usage: velmar_startup_probe <application data folder> [--path-repair]\n", stderr);
    return 2;
  }
  if (argc > 2 && std::string(argv[2]) == "--path-repair") velmar::platform::repair_path_from_login_shell();
  HeadlessApp app(argv[1]);
  auto handler = velmar::app::command_handler();
  auto setup = velmar::app::setup_step();
  if (auto r = setup(app); !r) {
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    return 1;
  }
  std::promise<velmar::Result<velmar::gtk::Json>> answer;
  handler("startup_database_status", velmar::gtk::Json::object(),
          [&](velmar::Result<velmar::gtk::Json> r) { answer.set_value(std::move(r)); });
  auto r = answer.get_future().get();
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                      velmar::app::process_start_instant())
                .count();
  std::printf("answered %.3f %s\n", ms, r ? r->dump().c_str() : r.error().message.c_str());
  std::fflush(stdout);
  // Leave at once: the background index rebuild is not part of the measure.
  std::_Exit(r ? 0 : 1);
}
