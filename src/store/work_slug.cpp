#include "store/work_slug.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velmar::store {

namespace {

void append_utf8(std::string& out, UChar32 c) {
  char buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, c, error);
  if (!error) out.append(buffer, static_cast<size_t>(length));
}

bool slug_char_ok(UChar32 c) { return c == '-' || u_isalnum(c); }

}  // namespace

std::string make_work_slug(const nlohmann::json& project) {
  if (!project.is_object()) return "general";
  auto name = project.find("name");
  if (name == project.end() || !name->is_string()) return "general";
  const std::string& text = name->get_ref<const std::string&>();
  std::string raw;
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && u_isalnum(c)) {
      append_utf8(raw, u_tolower(c));
    } else {
      raw += '-';
    }
  }
  std::string slug;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t dash = raw.find('-', start);
    if (dash == std::string::npos) dash = raw.size();
    if (dash > start) {
      if (!slug.empty()) slug += '-';
      slug.append(raw, start, dash - start);
    }
    start = dash + 1;
  }
  return slug.empty() ? "general" : slug;
}

Result<std::string> project_work_slug(const nlohmann::json& project) {
  if (project.is_object()) {
    auto slug = project.find("workSlug");
    if (slug == project.end() || slug->is_null()) return make_work_slug(project);
    if (slug->is_string()) {
      const std::string& text = slug->get_ref<const std::string&>();
      bool ok = !text.empty() && text.size() <= 256;
      int32_t i = 0;
      const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
      int32_t length = static_cast<int32_t>(text.size());
      while (ok && i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        ok = c >= 0 && slug_char_ok(c);
      }
      if (ok) return text;
    }
  }
  return fail("The project's saved work folder identifier is invalid; no fallback was used");
}

}  // namespace velmar::store
