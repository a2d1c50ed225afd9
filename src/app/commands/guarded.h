#pragma once
// The blocking work of a command; an escaping exception becomes the
// feature's fixed message rather than the dispatcher's general one.
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar::app {

template <typename Fn>
auto guarded(std::string_view failure, Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (...) {
    return fail(std::string(failure));
  }
}

}  // namespace velmar::app
