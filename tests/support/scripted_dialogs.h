#pragma once
// The window's dialog facility in tests that cannot reach a native dialog:
// every file dialog answers the paths set beforehand (none: cancelled) and
// remembers what it was asked; message dialogs are declined.
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/gtk/plugins.h"

namespace velmar::testing {

class ScriptedDialogs final : public gtk::Dialogs {
 public:
  std::vector<std::filesystem::path> answer;
  std::vector<gtk::FileDialogOptions> asked;
  void pick(gtk::FileDialogOptions options, std::function<void(std::vector<std::filesystem::path>)> done) override {
    asked.push_back(std::move(options));
    done(answer);
  }
  void message(gtk::MessageDialogOptions, std::function<void(bool)> done) override { done(false); }
};

}  // namespace velmar::testing
