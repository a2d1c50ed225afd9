#pragma once
// A benchmark's workspace: a fresh folder under the temporary directory with
// its own data key file, a real workspace store, and the request services
// around it. The folder is removed at the end.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/keystore.h"
#include "requests/services.h"
#include "store/store.h"

namespace velmar::bench {

struct RequestWorkspace {
  std::filesystem::path dir;
  requests::ServicesHandle services;

  // `name` tells the folders of the benchmark programs apart.
  explicit RequestWorkspace(std::string_view name) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / ("velmar-" + std::string(name) + "-bench-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir / "workspace.sqlite3");
    if (!opened) throw std::runtime_error(opened.error().message);
    services = std::make_shared<requests::RequestServices>();
    services->root = dir;
    services->store = store::make_workspace_handle(std::move(*opened));
    services->neighbours.find_chrome_executable = [] { return std::optional<fs::path>(); };
  }
  ~RequestWorkspace() {
    services.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    store::reset_data_key_cache_for_tests();
  }
  RequestWorkspace(const RequestWorkspace&) = delete;
  RequestWorkspace& operator=(const RequestWorkspace&) = delete;

  void write(std::string_view kind, const requests::Json& record) {
    auto guard = store::lock_workspace(services->store);
    if (!guard || !store::write_entity(guard->store(), kind, record)) throw std::runtime_error("write failed");
  }
};

}  // namespace velmar::bench
