#pragma once
// Account work receives the application's shared service handle; of it, it
// uses the workspace root (home of `profiles/`) and the workspace store
// behind its lock.
#include "health/workspace_services.h"

namespace velmar::accounts {

using AccountServices = health::WorkspaceServices;

}  // namespace velmar::accounts
