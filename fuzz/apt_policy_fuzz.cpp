// What apt-cache prints for a package, as the install preview reads it.
#include "fuzz_input.h"
#include "localtools/install_plans.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  if (auto version = localtools::candidate_version(data)) {
    if (!localtools::is_safe_package_version(*version)) __builtin_trap();
  }
  (void)localtools::is_safe_package_name(data);
}
