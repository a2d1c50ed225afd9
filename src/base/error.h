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

// A result the caller must look at: a dropped failure is a silent one.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};

// Shorthand for `return fail("Record too large");`.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace velmar

// Passing a failure up: `VELMAR_TRY(var, expr);` declares `var` as the Result
// of `expr` and returns its error from the enclosing function when it failed;
// `VELMAR_TRY_VOID(expr);` does the same for a Result whose value is not kept.
// The enclosing function returns a Result of any kind.
#define VELMAR_TRY(var, ...)   \
  auto var = (__VA_ARGS__);    \
  if (!var) return std::unexpected(var.error())
#define VELMAR_TRY_VOID(...)                                                          \
  do {                                                                                \
    if (auto velmar_try_result_ = (__VA_ARGS__); !velmar_try_result_)                 \
      return std::unexpected(velmar_try_result_.error());                            \
  } while (false)
