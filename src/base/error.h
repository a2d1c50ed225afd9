#pragma once
// Failures are values: an operation returns its result or an Error whose
// message is the short English text shown to the user.
#include <expected>
#include <string>
#include <utility>

namespace velmar {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for `return fail("Record too large");`.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace velmar
