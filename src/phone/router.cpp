/*
 * Decides who may talk to the phone server and which handler answers. A request passes the peer
 * and Host checks, then may be answered as static content or as the pairing exchange, and only
 * after its bearer token matched a device does it reach the other routes. Streamed requests take
 * the same checks through route_phone_stream, on the head alone. Handlers that are given the store
 * run inside a workspace lock taken by the small wrappers here; the others get the context and are
 * called with no lock held by the router. The order of the checks is what protects the routes, so
 * a new route belongs after the token check.
 */
#include "phone/router.h"

#include <arpa/inet.h>

#include "base/json_limits.h"
#include "dashboard/feeds.h"
#include "phone/chat_routes.h"
#include "phone/pairing.h"
#include "phone/pictures.h"
#include "phone/state_view.h"
#include "phone/static_content.h"
#include "phone/uploads.h"
#include "requests/commands.h"
#include "requests/decisions.h"
#include "speech/speech_engine.h"
#include "store/workspace_lock.h"

namespace velmar::phone {
namespace {

constexpr std::string_view kNameDayUnavailable = "Name day service unavailable";

bool loopback_ipv4(std::string_view ip) {
  in_addr parsed{};
  std::string text(ip);
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  return (ntohl(parsed.s_addr) >> 24) == 127;
}

// The IPv4 text of a plain or IPv4-mapped address; nothing for other forms.
std::optional<std::string> ipv4_form(std::string_view ip) {
  std::string text(ip);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return text;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) return std::nullopt;
  char out[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &v6.s6_addr[12], out, sizeof(out))) return std::nullopt;
  return std::string(out);
}

bool is_ipv6_loopback(std::string_view ip) {
  std::string text(ip);
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool tailnet(std::string_view ip) {
  in_addr parsed{};
  std::string text(ip);
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  std::uint32_t host = ntohl(parsed.s_addr);
  return (host >> 24) == 100 && ((host >> 16) & 0xff) >= 64 && ((host >> 16) & 0xff) <= 127;
}

// The policy stays empty, which lets phone_answer_headers give HTML pages the page's own policy.
PhoneAnswer from_static(const StaticAnswer& answer) {
  return {answer.status, answer.content_type, std::string(answer.body), answer.cache};
}

PhoneAnswer handler_answer(const Result<Json>& result) {
  if (result) return json_answer(200, *result);
  return error_answer(400, result.error().message);
}

// Gives null for a body that is too large or is not valid JSON, so a handler has to cope with null
// and not only with objects.
Json body_json(const PhoneRequest& request) {
  if (request.body_too_large) return nullptr;
  Json parsed = parse_outside_json(request.body);
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

// A body that is no object, a missing member and a member of another type all read as the empty
// text.
std::string text_member(const Json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

Result<Json> name_day(const PhoneContext& context, const std::string& country, const std::string& timezone) {
  if (context.name_day) return context.name_day(country, timezone);
  auto environment = dashboard::process_feed_environment();
  Json answer = dashboard::fetch_name_day(environment, country, timezone);
  // The feed reports a failure inside its JSON, as an "error" member or a value that is no object;
  // here it becomes a real error with one fixed message.
  if (!answer.is_object() || answer.contains("error")) return fail(std::string(kNameDayUnavailable));
  return answer;
}

void warm_up(const PhoneContext& context) {
  auto model = speech::speech_model_path(context.app_data_dir);
  // Without a model there is nothing to load, and the route still answers ok.
  if (!model) return;
  if (context.warm_up) {
    context.warm_up(*model);
  } else {
    speech::warm_up_speech_model(*model);
  }
}

Result<Json> decide(const PhoneContext& context, const Json& body) {
  if (!context.requests) return fail(std::string(kPhoneUnavailable));
  // Only a boolean true approves: a missing member, the text "true" or the number 1 counts as a
  // refusal. The contains test must come first, since reading a missing key of a const object is
  // undefined.
  bool approve = body.is_object() && body.contains("approve") && body["approve"].is_boolean() && body["approve"].get<bool>();
  return requests::decide_request(context.requests, text_member(body, "taskId"), approve);
}

Result<Json> cancel(const PhoneContext& context, const Json& body) {
  // The handle is dereferenced below, so the null case has to end here.
  if (!context.requests) return fail(std::string(kPhoneUnavailable));
  VELMAR_TRY_VOID(requests::cancel_task(*context.requests, text_member(body, "taskId"), "phone"));
  return Json(true);
}

}  // namespace

bool peer_allowed(std::string_view peer_ip, std::string_view local_ip) {
  if (peer_ip.empty()) return false;
  // Must come before the IPv4 conversion: "::1" has no IPv4 form and would be refused there.
  if (is_ipv6_loopback(peer_ip)) return true;
  auto peer = ipv4_form(peer_ip);
  if (!peer) return false;
  if (loopback_ipv4(*peer)) return true;
  // 100.64.0.0/10 is shared address space, not only Tailscale's: a peer
  // there counts only when it reached the computer's own tailnet address.
  auto local = ipv4_form(local_ip);
  return tailnet(*peer) && local && tailnet(*local);
}

bool host_allowed(std::string_view host) {
  if (host.empty()) return true;
  std::string name(host);
  if (name.front() == '[') {
    auto close = name.find(']');
    if (close == std::string::npos) return false;
    std::string rest = name.substr(close + 1);
    // After the bracket only a colon and digits may follow: "[::1]:8080" leaves ":8080" here and
    // "::1" as the literal below.
    if (!rest.empty() && (rest[0] != ':' || rest.find_first_not_of("0123456789", 1) != std::string::npos)) return false;
    std::string literal = name.substr(1, close - 1);
    in6_addr v6{};
    return inet_pton(AF_INET6, literal.c_str(), &v6) == 1;
  }
  // Takes the port off, so "localhost:8080" becomes "localhost". An IPv6 address without brackets
  // is not accepted: "::1" would lose its "1" as a port and match nothing below.
  if (auto colon = name.rfind(':'); colon != std::string::npos) {
    std::string port = name.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
    name.resize(colon);
  }
  if (name.empty()) return false;
  // Host names ignore letter case, but the comparisons below are exact.
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // A fully qualified name may end in a dot, so "localhost." counts as "localhost".
  if (!name.empty() && name.back() == '.') name.pop_back();
  in_addr v4{};
  // DNS rebinding needs a name to point elsewhere, so a literal address passes whatever it is;
  // limiting who connects is the work of peer_allowed.
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return true;
  if (name == "localhost") return true;
  constexpr std::string_view tailnet_domain = ".ts.net";
  // The name must be longer than the suffix, so ".ts.net" with nothing before it is refused.
  if (name.size() > tailnet_domain.size() &&
      name.compare(name.size() - tailnet_domain.size(), tailnet_domain.size(), tailnet_domain) == 0)
    return name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos;
  return false;
}

PhoneAnswer json_answer(std::uint16_t status, const Json& body) {
  // Invalid UTF-8 in stored text is replaced; the default handling would throw while the answer is
  // being made.
  return {status, "application/json", body.dump(-1, ' ', false, Json::error_handler_t::replace), std::string(kNoStore)};
}

PhoneAnswer error_answer(std::uint16_t status, std::string_view message) {
  return json_answer(status, Json{{"error", std::string(message)}});
}

std::string bearer_token(const HeaderList& headers) {
  std::string value = request_header_text(headers, "Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (value.size() < prefix.size() || value.compare(0, prefix.size(), prefix) != 0) return {};
  return value.substr(prefix.size());
}

std::vector<std::pair<std::string, std::string>> phone_answer_headers(const PhoneAnswer& answer) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!answer.content_type.empty()) headers.emplace_back("Content-Type", answer.content_type);
  headers.emplace_back("Cache-Control", answer.cache);
  // Keeps a browser from guessing another type than the declared one, which for pictures may come
  // from a file ending or a data URL.
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  headers.emplace_back("Referrer-Policy", "no-referrer");
  // An answer's own policy comes first: a stored picture that claims to be
  // HTML never gets the page's policy.
  if (!answer.policy.empty()) {
    headers.emplace_back("Content-Security-Policy", answer.policy);
  } else if (answer.content_type.starts_with("text/html")) {
    headers.emplace_back("Content-Security-Policy", phone_content_security_policy());
  }
  return headers;
}

namespace {

// A handler that runs with the workspace lock held for its whole run.
template <typename Handler>
PhoneAnswer locked(const PhoneContext& context, Handler&& handler) {
  // The guard lives until the return, so the handler's result is turned into an answer while the
  // lock is still held.
  auto guard = store::lock_workspace(context.services.store);
  if (!guard) return error_answer(400, guard.error().message);
  return handler_answer(handler(guard->store()));
}

// Picture routes answer 404 with their own text for every failure.
template <typename Handler>
PhoneAnswer locked_picture(const PhoneContext& context, std::string_view missing, Handler&& handler) {
  auto guard = store::lock_workspace(context.services.store);
  if (!guard) return picture_missing(missing);
  return handler(guard->store());
}

PhoneAnswer image_route(const PhoneContext& context, const std::string& path) {
  constexpr std::string_view missing = "Obrázek není k dispozici.";
  // Checked before locking, so a name that is no image does not wait for the workspace.
  if (!is_image_file_name(path)) return picture_missing(missing);
  {
    auto guard = store::lock_workspace(context.services.store);
    if (!guard) return picture_missing(missing);
    auto allowed = phone_image_allowed(guard->store(), path);
    // A failed lookup and a refusal read the same as a file that is missing, so the answer does
    // not tell the phone which it was.
    if (!allowed || !*allowed) return picture_missing(missing);
  }
  // The file is read with the workspace free.
  return serve_phone_image(path);
}

// The checks every API request passes: the peer and Host, then the bearer
// token (the device's lastSeen touched). An answer when they refuse it.
std::optional<PhoneAnswer> refuse_unchecked(const PhoneRequest& request,
                                            std::string_view path) {
  bool allowed = peer_allowed(request.peer_ip, request.local_ip) && host_allowed(request_header_text(request.headers, "Host"));
  if (!allowed) {
    // A browser opening a page gets a readable HTML notice; API calls and other methods get the
    // same message as JSON.
    if (request.method == "GET" && !path.starts_with("/api"))
      return PhoneAnswer{403, "text/html; charset=utf-8", std::string(phone_notice_page()), std::string(kNoStore)};
    return error_answer(403, kNoticeText);
  }
  return std::nullopt;
}

std::optional<PhoneAnswer> refuse_unpaired(const PhoneContext& context, const PhoneRequest& request) {
  auto& shared = context.services.store;
  std::optional<Json> device;
  {
    std::string token = bearer_token(request.headers);
    // A shorter token, including the empty one of a missing header, is refused without taking the
    // lock or reading the devices.
    if (token.size() >= 32) {
      auto guard = store::lock_workspace(shared);
      if (guard) {
        auto devices = read_phone_devices(guard->store());
        if (devices) device = device_for_token(*devices, token);
      }
    }
  }
  // A failed lock or an unreadable device list also leaves the device empty, so trouble with the
  // store refuses the request.
  if (!device) return error_answer(401, kNotPaired);
  // The first guard has ended with its block before the lock is taken again. Failing to lock here
  // only skips the lastSeen update; the request goes on.
  if (auto guard = store::lock_workspace(shared)) touch_device_last_seen(guard->store(), *device);
  return std::nullopt;
}

}  // namespace

// Works on the head alone, so a refused client is answered before its body is read.
PhoneStreamRoute route_phone_stream(const PhoneContext& context, const PhoneRequest& head) {
  auto [path, query] = split_target(head.target);
  if (auto refused = refuse_unchecked(head, path)) return *refused;
  if (auto refused = refuse_unpaired(context, head)) return *refused;
  if (path == "/api/upload") return hand_over_upload(context, head);
  // Whatever is not an upload is taken as dictation, so the caller must have matched the path with
  // is_phone_stream_route first.
  return hand_over_dictation(context, head);
}

PhoneAnswer handle_phone_request(const PhoneContext& context, const PhoneRequest& request) {
  auto [path, query] = split_target(request.target);
  if (auto refused = refuse_unchecked(request, path)) return *refused;

  if (request.method == "GET") {
    // Static content comes before the token check, because a phone has to load the page before it
    // can pair.
    if (auto answer = static_answer(path)) return from_static(*answer);
  }

  auto& shared = context.services.store;
  // Pairing hands out the token, so it cannot ask for one. A body that is too large reaches
  // pair_phone as null, and a failure is answered 403.
  if (request.method == "POST" && path == "/api/pair") {
    Json body = body_json(request);
    auto guard = store::lock_workspace(shared);
    if (!guard) return error_answer(403, guard.error().message);
    auto token = pair_phone(body, request.peer_ip, guard->store());
    if (!token) return error_answer(403, token.error().message);
    return json_answer(200, Json{{"token", *token}});
  }

  // Everything below is for paired devices only.
  if (auto refused = refuse_unpaired(context, request)) return *refused;

  // Routes that take no body.
  if (request.method == "POST" && path == "/api/transcribe-warm") {
    warm_up(context);
    return json_answer(200, Json{{"ok", true}});
  }
  if (request.method == "GET") {
    std::string q(query);
    if (path == "/api/image") return image_route(context, query_value(q, "path"));
    if (path == "/api/avatar")
      return locked_picture(context, "Avatar není k dispozici.", [&](store::WorkspaceStore& store) {
        return phone_agent_avatar(store, query_value(q, "agent"));
      });
    if (path == "/api/project-icon")
      return locked_picture(context, "Ikona není k dispozici.", [&](store::WorkspaceStore& store) {
        return phone_project_icon(store, query_value(q, "project"));
      });
    if (path == "/api/state") return locked(context, [](store::WorkspaceStore& store) { return build_phone_state(store); });
    if (path == "/api/chat")
      return locked(context, [&](store::WorkspaceStore& store) {
        return phone_chat_view(store, query_value(q, "agent"), query_value(q, "conversation"));
      });
    if (path == "/api/choices")
      return locked(context, [&](store::WorkspaceStore& store) {
        return phone_choices(store, query_value(q, "agent"), query_value(q, "conversation"));
      });
    if (path == "/api/conversations")
      return locked(context, [&](store::WorkspaceStore& store) { return phone_conversations(store, query_value(q, "agent")); });
  }
  // A stream route that reached the router with its body read (not through
  // the server) is not served.
  if (is_phone_stream_route(request.method, path)) return error_answer(400, kNotFound);

  // Comes after the token check, so an unpaired phone gets 401 and not 413, whatever it sent.
  if (request.body_too_large) return error_answer(413, kTooLarge);
  Json body = body_json(request);

  // Called without the workspace lock, so a slow feed does not hold up others who need the
  // workspace.
  if (request.method == "GET" && path == "/api/nameday")
    return handler_answer(name_day(context, query_value(query, "country"), query_value(query, "timezone")));
  if (request.method != "POST") return error_answer(400, kNotFound);
  // These three take the context instead of a locked store; the router holds no lock while they
  // run.
  if (path == "/api/decide") return handler_answer(decide(context, body));
  if (path == "/api/cancel") return handler_answer(cancel(context, body));
  if (path == "/api/send") return handler_answer(send_phone_message(context, body));
  using Handler = Result<Json> (*)(store::WorkspaceStore&, const Json&);
  // POST handlers that share one signature: a row added here runs under the workspace lock and
  // gets the parsed body, which may be null.
  static const std::pair<std::string_view, Handler> body_routes[] = {
      {"/api/choice", phone_save_choice},     {"/api/new-chat", phone_new_chat},
      {"/api/todo", phone_save_todo},         {"/api/post", phone_post_decision},
      {"/api/project", phone_create_project}, {"/api/agent", phone_create_agent},
  };
  for (const auto& [route, handler] : body_routes)
    if (path == route) return locked(context, [&](store::WorkspaceStore& store) { return handler(store, body); });
  // An unknown path is answered 400 with the not-found text, the same as an unknown method above.
  return error_answer(400, kNotFound);
}

}  // namespace velmar::phone
