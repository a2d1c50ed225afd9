/*
 * Turns the served update document into a decision: a newer version with a package for this
 * platform, one of three reasons for having none, or an error. Size and nesting are limited before
 * the text is parsed, then the version is compared, and only a newer one has its platform entry
 * read. Version order follows semantic versioning, pre-release parts included. The accepted
 * document is kept whole, because the window's description later takes the notes by language from
 * it.
 */
#include "app/update/update_info.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/text.h"

namespace velmar::app::update {
namespace {

// Deepest bracket nesting outside strings, so the parser never meets a
// document deeper than we accept.
int nesting_of(std::string_view text) {
  // Brackets inside strings do not count: {"a": ["[["]} gives 2, from the outer brace and the one
  // array.
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The flag covers exactly one character, so after an escaped backslash the next quote does
      // close the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

// An empty part is not a number.
bool numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Semantic-version precedence of two pre-release texts (both non-empty).
int compare_pre_release(std::string_view a, std::string_view b) {
  // Compares the dot-separated parts from the left; the first pair that differs decides. Returns
  // -1, 0 or 1.
  auto pa = split_text(a, '.'), pb = split_text(b, '.');
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    const bool na = numeric(pa[i]), nb = numeric(pb[i]);
    if (na && nb) {
      // Comparing lengths first avoids integer conversion, so long numbers cannot overflow: "9" is
      // below "10" because it is shorter. This relies on numbers without leading zeros.
      if (pa[i].size() != pb[i].size()) return pa[i].size() < pb[i].size() ? -1 : 1;
      if (int c = pa[i].compare(pb[i]); c != 0) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      // A numeric part ranks below one with letters, so "1" comes before "beta".
      return na ? -1 : 1;
    } else if (int c = pa[i].compare(pb[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared parts equal, the longer text is newer: "alpha" comes before "alpha.1".
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

}  // namespace

// If uname fails the key is "linux-unknown".
std::string platform_target() {
  utsname name{};
  std::string machine = ::uname(&name) == 0 ? name.machine : "unknown";
  return "linux-" + machine;
}

bool newer_version(const gtk::SemanticVersion& a, const gtk::SemanticVersion& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  if (a.patch != b.patch) return a.patch > b.patch;
  // A release outranks its own pre-releases: 1.2.0 is newer than 1.2.0-rc.1, and not the other way
  // round.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty();
  if (a.pre_release.empty()) return false;
  return compare_pre_release(a.pre_release, b.pre_release) > 0;
}

Result<CheckOutcome> read_update_information(std::string_view body, const gtk::SemanticVersion& current,
                                             std::string_view target) {
  if (body.size() > kMaxInformationBytes) return fail("the update information is too large");
  if (nesting_of(body) > kMaxInformationNesting) return fail("the update information is nested too deeply");
  // Exceptions are switched off for parsing; bad input shows up as a discarded value instead.
  Json document = Json::parse(body, nullptr, false);
  if (document.is_discarded()) return fail("the update information is not valid JSON");
  if (!document.is_object()) return fail("the update information is not a JSON object");
  auto version_field = document.find("version");
  if (version_field == document.end() || !version_field->is_string()) {
    return fail("the update information names no version");
  }
  std::string version = version_field->get<std::string>();
  std::string_view bare = version;
  // One leading "v" is dropped, so "v1.2.3" is compared and stored as "1.2.3", while the error
  // below quotes the text as served.
  if (bare.starts_with('v')) bare.remove_prefix(1);
  auto announced = gtk::parse_semantic_version(bare);
  if (!announced) return fail("the announced version \"" + version + "\" is not a semantic version");

  CheckOutcome outcome;
  // Decided before the platforms are looked at, so a document that announces nothing newer is
  // accepted whatever its platforms hold.
  if (!newer_version(*announced, current)) {
    outcome.kind = CheckOutcome::Kind::up_to_date;
    return outcome;
  }
  auto platforms = document.find("platforms");
  // A missing or empty list is a normal outcome, but a value of another type, such as an array, is
  // an error.
  if (platforms == document.end() || (platforms->is_object() && platforms->empty())) {
    outcome.kind = CheckOutcome::Kind::no_platforms;
    return outcome;
  }
  if (!platforms->is_object()) return fail("the update information's platforms are not an object");
  auto entry = platforms->find(target);
  if (entry == platforms->end()) {
    outcome.kind = CheckOutcome::Kind::no_package_for_target;
    return outcome;
  }
  if (!entry->is_object()) return fail("the package entry for " + std::string(target) + " is not an object");
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get<std::string>().empty()) {
    return fail("the package entry for " + std::string(target) + " has no address");
  }
  if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty()) {
    return fail("the package entry for " + std::string(target) + " has no signature");
  }
  outcome.kind = CheckOutcome::Kind::update;
  outcome.update.version = std::string(bare);
  if (auto notes = document.find("notes"); notes != document.end() && notes->is_string()) {
    outcome.update.notes = notes->get<std::string>();
  }
  outcome.update.url = url->get<std::string>();
  outcome.update.signature = signature->get<std::string>();
  // The document is moved last because the url and signature iterators point into it.
  outcome.update.document = std::move(document);
  return outcome;
}

Json available_update(const UpdateDescription& update) {
  // Stays null unless the document holds an object here, so the window never receives another
  // type.
  Json by_language = nullptr;
  if (auto it = update.document.find("notesByLanguage"); it != update.document.end() && it->is_object()) {
    by_language = *it;
  }
  return Json{{"version", update.version}, {"notes", update.notes}, {"notesByLanguage", by_language}};
}

}  // namespace velmar::app::update
