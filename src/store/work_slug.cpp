#include "store/work_slug.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace velmar::store {

namespace {

using nlohmann::json;

void append_utf8(std::string& out, char32_t c) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (!error) out.append(buffer, static_cast<size_t>(length));
}

// The record's `id` text, or empty.
std::string_view own_id(const json& project) {
  if (!project.is_object()) return {};
  auto id = project.find("id");
  if (id == project.end() || !id->is_string()) return {};
  return id->get_ref<const std::string&>();
}

}  // namespace

bool is_work_slug_char(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(code)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string make_work_slug(const json& project, std::string_view fallback) {
  std::string_view source = "general";
  auto name = project.is_object() ? project.find("name") : project.end();
  if (project.is_object() && name != project.end() && name->is_string()) {
    source = name->get_ref<const std::string&>();
  } else if (!fallback.empty()) {
    source = fallback;
  }

  // Full lower-casing of the whole text (one character may become several,
  // and a final sigma depends on its neighbours). Ill-formed UTF-8 becomes
  // U+FFFD, which is not kept.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<int32_t>(source.size())));
  text.toLower(icu::Locale::getRoot());

  // Keep runs of letters and numbers joined by single dashes; anything else
  // (the dash included) only separates runs.
  std::u32string kept;
  bool separator = false;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (is_work_slug_char(static_cast<char32_t>(c))) {
      if (separator && !kept.empty()) kept += U'-';
      separator = false;
      kept += static_cast<char32_t>(c);
    } else {
      separator = true;
    }
  }
  if (kept.size() > kWorkSlugMaxChars) kept.resize(kWorkSlugMaxChars);
  if (kept.empty()) return "general";

  std::string slug;
  slug.reserve(kept.size());
  for (char32_t c : kept) append_utf8(slug, c);
  return slug;
}

Result<std::string> project_work_slug(const json& project, std::string_view project_id) {
  if (!project.is_object()) return make_work_slug(project, project_id);
  auto saved = project.find("workSlug");
  if (saved == project.end()) return make_work_slug(project, project_id);

  // A saved value names an existing folder: it is taken as it is or refused,
  // never silently replaced by a freshly made one.
  if (!saved->is_string()) return fail(std::string(kInvalidWorkSlugMessage));
  const std::string& text = saved->get_ref<const std::string&>();
  if (text.empty() || text.size() > kSavedWorkSlugMaxBytes) return fail(std::string(kInvalidWorkSlugMessage));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || (c != '-' && !is_work_slug_char(static_cast<char32_t>(c))))
      return fail(std::string(kInvalidWorkSlugMessage));
  }
  return text;
}

std::string make_work_slug(const json& project) { return make_work_slug(project, own_id(project)); }

Result<std::string> project_work_slug(const json& project) { return project_work_slug(project, own_id(project)); }

}  // namespace velmar::store
