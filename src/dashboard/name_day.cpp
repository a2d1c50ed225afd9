/*
 * Turns the name-day service's answer into the start screen's object for one country. The request
 * settings are checked first, then the answer comes from the cache, the service or, when the
 * service fails, an outdated cache entry. The country's text is then trimmed, bounded and tested
 * for a holiday.
 */
#include "base/json_members.h"
#include "base/utf8.h"
#include "dashboard/feeds.h"
#include "store/preferences.h"

namespace velmar::dashboard {
namespace {

constexpr std::chrono::seconds kNameDayLifetime{300};
constexpr size_t kMaxNamesBytes = 199;

// The zone becomes part of both the cache key and the query string; with '&', '=', '?' and '%'
// refused, it cannot add a parameter of its own.
bool valid_timezone(const std::string& zone) {
  if (zone.empty() || zone.size() > 40) return false;
  for (unsigned char c : zone)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
          c == '+' || c == '-'))
      return false;
  return true;
}

size_t word_count(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (size_t pos = 0; pos < text.size();) {
    // next_utf8_char moves pos on, which is why the loop has no step of its own.
    const bool space = is_unicode_space(next_utf8_char(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

Json none() { return Json{{"error", "none"}}; }

}  // namespace

bool is_name_day_holiday(const std::string& country, const std::string& names) {
  if (country != "cz") return false;
  // Any one test is enough: "Adam a Eva" has three words and stays a name day, while a text of
  // five words counts as a holiday.
  return (names.size() > 3 && names.starts_with("Den ")) || names.find("sv\u00e1tek") != std::string::npos ||
         word_count(names) > 4;
}

Json fetch_name_day(FeedEnvironment& env, const std::string& country, const std::string& timezone) {
  if (!valid_timezone(timezone) || !store::is_name_day_country(country)) return Json{{"error", "off"}};
  // The whole data object is stored per time zone, and the country's text is picked from it
  // further down, so countries share one entry.
  const std::string key = "nameday:" + timezone;
  std::optional<Json> value = env.cache->lookup(key, kNameDayLifetime);
  if (!value) {
    auto fetched = [&]() -> Result<Json> {
      VELMAR_TRY(client, env.client());
      std::string zone;
      for (char c : timezone) zone += c == '/' ? std::string("%2F") : std::string(1, c);
      auto answer = (*client)->get((*client)->settings().name_day_host + "/api/V2/today?country=cz&timezone=" + zone);
      if (!answer) return fail("Name day service unavailable");
      VELMAR_TRY(body, read_bounded_json_answer(*answer));
      const Json* data = body->is_object() ? json_member(*body, "data") : nullptr;
      // An answer without "data" counts as fetched: null is stored and the result is "none", not
      // the stale value.
      return data ? *data : Json(nullptr);
    }();
    if (fetched) {
      env.cache->store(key, *fetched);
      value = std::move(*fetched);
    } else if (auto stale = env.cache->stale_lookup(key)) {
      value = std::move(*stale);
    } else {
      return none();
    }
  }
  if (!value->is_object()) return none();
  const std::string* text = json_string(*value, country);
  if (!text) return none();
  const std::string names(trim_unicode(*text));
  // The limit counts bytes, so an accented letter uses two of the 199.
  if (names.empty() || names == "n/a" || names.size() > kMaxNamesBytes) return none();
  Json out{{"names", names}, {"holiday", is_name_day_holiday(country, names)}, {"country", country}};
  // The mark sits on the cached object and would be lost in the new one without this copy.
  if (json_true(*value, "stale")) out["stale"] = true;
  return out;
}

}  // namespace velmar::dashboard
