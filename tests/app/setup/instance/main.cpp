// Runs the real setup step on $XDG_DATA_HOME, prints the start-up status as
// one line, then holds the workspace until standard input closes.
#include <iostream>
#include <string>

#include "../fake_app.h"
#include "app/setup/setup_workspace.h"
#include "health/startup_status.h"
#include "health/workspace_services.h"

int main() {
  velmar::testing::FakeApp app;
  auto step = velmar::app::setup_workspace(app);
  if (!step) {
    std::cout << "failed " << step.error().message << std::endl;
    return 1;
  }
  auto status = app.state().try_get<velmar::health::StartupStatus>();
  bool services = app.state().try_get<velmar::health::WorkspaceServices>() != nullptr;
  std::cout << "status " << status->answer().dump() << " services " << (services ? "yes" : "no") << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
