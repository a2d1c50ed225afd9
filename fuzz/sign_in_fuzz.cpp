// What a sign-in program prints: the escapes stripped, then the sign-in
// address, the device code and the failure text looked for in it.
#include <cstdlib>

#include "fuzz_input.h"
#include "accounts/sign_in.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  const std::string text = accounts::strip_terminal_escapes(data);
  if (text.size() > data.size()) std::abort();
  if (auto address = accounts::find_sign_in_address(text); address && !address->starts_with("https://")) std::abort();
  if (auto code = accounts::find_device_code(text); code && (code->size() < 9 || code->size() > 13)) std::abort();
  if (accounts::sign_in_failure_text(text).empty()) std::abort();
}
