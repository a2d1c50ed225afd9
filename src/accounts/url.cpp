/*
 * Parses absolute addresses with Boost.URL into a ParsedUrl that owns its strings, and builds
 * origins and joined addresses from it. Scheme and host are lowercased for plain comparison, while
 * text keeps the spelling it was given.
 */
#include "accounts/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "accounts/text_utils.h"

namespace velmar::accounts {

std::string ParsedUrl::origin() const {
  std::string out = scheme + "://" + host;
  if (!port.empty()) out += ":" + port;
  return out;
}

std::string ParsedUrl::join(std::string_view relative) const {
  std::string base = text;
  if (base.empty() || base.back() != '/') base += '/';
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return base + std::string(relative);
}

Result<ParsedUrl> parse_absolute_url(std::string_view input) {
  // As browsers do: C0 controls and spaces around the address go, and tabs
  // and line breaks inside it are dropped.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  // A fragment never matters to a service address; dropping it keeps joins simple.
  const size_t hash = text.find('#');
  const std::string_view without_fragment = std::string_view(text).substr(0, hash);
  // This grammar has no fragment, so the cut above must come first. The result points into the
  // local text, which is why the fields below are copied out.
  auto parsed = boost::urls::parse_absolute_uri(without_fragment);
  if (!parsed) return fail("");
  const boost::urls::url_view& u = *parsed;
  ParsedUrl out;
  out.text = std::string(without_fragment);
  out.scheme = ascii_lower(u.scheme());
  out.host = ascii_lower(u.encoded_host_address());
  // encoded_host_address leaves out the brackets, but origin() needs them to tell the address's
  // colons from the port's.
  if (u.host_type() == boost::urls::host_type::ipv6 || u.host_type() == boost::urls::host_type::ipvfuture)
    out.host = "[" + out.host + "]";
  out.port = std::string(u.port());
  out.user = std::string(u.encoded_user());
  out.has_password = u.has_password();
  out.has_query = u.has_query();
  if ((out.scheme == "http" || out.scheme == "https") && (!u.has_authority() || out.host.empty())) return fail("");
  return out;
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace velmar::accounts
