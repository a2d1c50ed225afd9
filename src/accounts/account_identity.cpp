/*
 * Tells whether two account records lead to the same provider login. One digest stands for an
 * account's connection fields and another for the login behind it, and a login found earlier
 * counts only while the connection digest stored beside it still matches the account's present
 * fields. That earlier finding sits either in the record itself or in an observation kept among
 * the settings. Reconciling a new finding deletes outdated settings in the store but changes the
 * account only in memory.
 */
#include "accounts/account_identity.h"

#include <optional>

#include "base/json_members.h"
#include "accounts/account_records.h"
#include "accounts/text_utils.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::accounts {

using nlohmann::json;

namespace {

// The compact text the stored digests were made of; it must never change.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Without a text id this is the bare prefix, so reconcile_account_identity refuses such an account
// before it deletes anything under this key.
std::string observation_id(const json& account) { return "account-observation:" + text_field(account, "id"); }

// A null never matches here, so a record without a stored binding is not taken for a verified one.
bool same_text(const json& value, const json& text) { return value.is_string() && value == text; }

// The group an account holds as verified: its own fields while they belong to
// its current configuration, else its current observation's.
Result<json> verified_group_of(store::WorkspaceStore& store, const json& account) {
  // Editing the profile, for example, changes the computed digest, so the stored group stops
  // counting and the observation is asked instead.
  if (same_text(json_member_or_null(account, "verifiedIdentityBinding"), json(account_binding_digest(account))))
    return json_member_or_null(account, "verifiedIdentityGroup");
  VELMAR_TRY(verified, read_verified_identity(store, account));
  return json_member_or_null(*verified, "identityGroup");
}

}  // namespace

// Position matters: a missing field stays in the list as null, so a codex account with only the
// profile "default" hashes ["codex","default",null]. Reordering the fields would unbind every
// identity already stored.
std::string account_binding_digest(const json& account) {
  json fields = json::array({json_member_or_null(account, "method"), json_member_or_null(account, "profile"),
                             json_member_or_null(account, "executable")});
  // Changing the endpoint therefore unbinds an API account, while on other methods that field has
  // no effect.
  if (text_field(account, "method") == "api") {
    fields.push_back(json_member_or_null(account, "provider"));
    fields.push_back(json_member_or_null(account, "endpoint"));
  }
  return sha256_hex(compact(fields));
}

json identity_group_digest(std::string_view kind, const json& parts) {
  bool any = false;
  for (const auto& part : parts)
    if (!part.is_null()) any = true;
  if (!any) return nullptr;
  return sha256_hex(compact(json::array({std::string(kind), parts})));
}

// The address is part of the group, so one key used at two services counts as two logins.
json api_key_identity_group(std::string_view base_address, std::string_view key) {
  if (key.empty()) return nullptr;
  return identity_group_digest("api-key", json::array({std::string(base_address), sha256_hex(key)}));
}

// The e-mail is required but orgId may be null. Trimming serves only the blank test; the digest
// takes the address as received.
json claude_identity_group(const json& status) {
  const json email = json_member_or_null(status, "email");
  if (!email.is_string() || trim_white_space(email.get_ref<const std::string&>()).empty()) return nullptr;
  return identity_group_digest("claude-code", json::array({email, json_member_or_null(status, "orgId")}));
}

void record_identity_email(json& account, const json& value) {
  if (!value.is_string() || !account.is_object()) return;
  const std::string trimmed(trim_white_space(value.get_ref<const std::string&>()));
  // Sizes are in bytes, so 254 is the longest address accepted.
  if (trimmed.size() >= 255 || trimmed.find('@') == std::string::npos) return;
  // next_char moves pos on by a whole character. Testing single bytes instead would mistake UTF-8
  // continuation bytes 0x80 to 0x9F for control characters.
  for (size_t pos = 0; pos < trimmed.size();)
    if (is_control(next_char(trimmed, pos))) return;
  account["identityEmail"] = trimmed;
  account["identityEmailObservedAt"] = store::unix_now_secs();
  account["identityEmailConfiguration"] = {{"method", json_member_or_null(account, "method")},
                                           {"profile", json_member_or_null(account, "profile")},
                                           {"executable", json_member_or_null(account, "executable")}};
}

// A missing, outdated or unreported observation is a null result, not an error; only a failing
// store read is an error.
Result<json> read_verified_identity(store::WorkspaceStore& store, const json& account) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, observation_id(account)));
  if (!*record) return json(nullptr);
  const json& observation = **record;
  if (!same_text(json_member_or_null(observation, "binding"), json(account_binding_digest(account))) ||
      text_field(observation, "status") != "reported")
    return json(nullptr);
  return json{{"plan", json_member_or_null(observation, "plan")},
              {"identityGroup", json_member_or_null(observation, "identityGroup")},
              {"observedAt", json_member_or_null(observation, "observedAt")}};
}

// Leaving "connected" also takes the account out of later duplicate searches, which look at
// connected accounts only.
void mark_duplicate_account(json& account, const json& other) {
  account["status"] = "not-configured";
  account["capabilities"] = json::array();
  account["duplicateOf"] = json_member_or_null(other, "id");
  const json alias = json_member_or_null(other, "alias");
  account["diagnostics"] = "This provider account is already connected as " +
                           (alias.is_string() ? alias.get<std::string>() : std::string("another account")) +
                           ". Use that connection or sign in with a different account.";
}

Result<void> reconcile_account_identity(store::WorkspaceStore& store, json& account, const json& group) {
  // With no group to compare, an earlier duplicate mark is renewed only while the account it names
  // is still connected; otherwise, or if that account cannot be read, the mark is cleared. The
  // stored group and binding stay untouched.
  if (!group.is_string() || group.get_ref<const std::string&>().empty()) {
    const json duplicate_of = json_member_or_null(account, "duplicateOf");
    if (duplicate_of.is_string()) {
      auto other = store::read_entity(store, store::EntityKind::accounts, duplicate_of.get<std::string>());
      if (other && *other && text_field(**other, "status") == "connected") {
        mark_duplicate_account(account, **other);
        return {};
      }
    }
    account["duplicateOf"] = nullptr;
    return {};
  }

  // The record's group is used here even if its binding is outdated, because the question is
  // whether the login changed. A failed observation read counts as no previous login.
  json previous = json_member_or_null(account, "verifiedIdentityGroup");
  if (!previous.is_string()) {
    auto verified = read_verified_identity(store, account);
    previous = verified ? json_member_or_null(*verified, "identityGroup") : json(nullptr);
  }
  if (previous.is_string() && previous != group) {
    // Another login now stands behind the account: readings of the old one
    // must not be shown as its own.
    if (!json_member_or_null(account, "id").is_string()) return fail("Missing account id");
    // An observation that already carries the new group is kept; the stored limit goes in either
    // case. A failure returns before the account is altered.
    VELMAR_TRY(observation, store::read_entity(store, store::EntityKind::settings, observation_id(account)));
    if (*observation && json_member_or_null(**observation, "identityGroup") != group)
      if (!store::delete_setting(store, observation_id(account)))
        return fail("Cannot invalidate previous identity reading");
    if (!store::delete_setting(store, "account-limit:" + text_field(account, "id")))
      return fail("Cannot invalidate previous identity limit");
  }

  VELMAR_TRY(accounts, store::list_entities(store, store::EntityKind::accounts));
  const json id = json_member_or_null(account, "id");
  // These two settle which of two equal accounts gives way. With A at 0 and B at 1 both verified
  // for one login, A skips B and stays, while B finds A and is marked. If A has only now switched
  // to B's login, it is not yet verified, so B counts and A is marked.
  std::optional<size_t> own_position;
  bool already_verified = false;
  for (size_t i = 0; i < accounts->size(); ++i) {
    const json& stored = (*accounts)[i];
    if (json_member_or_null(stored, "id") != id) continue;
    own_position = i;
    if (text_field(stored, "status") == "connected") {
      VELMAR_TRY(held, verified_group_of(store, stored));
      already_verified = *held == group;
    }
    break;
  }
  const json method = json_member_or_null(account, "method");
  const json* duplicate = nullptr;
  for (size_t i = 0; i < accounts->size() && !duplicate; ++i) {
    const json& other = (*accounts)[i];
    if (json_member_or_null(other, "id") == id || json_member_or_null(other, "method") != method ||
        text_field(other, "status") != "connected")
      continue;
    if (already_verified && own_position && i > *own_position) continue;
    // A current but different group on the record does not settle the matter; the observation may
    // still hold the same login.
    bool same = same_text(json_member_or_null(other, "verifiedIdentityBinding"), json(account_binding_digest(other))) &&
                json_member_or_null(other, "verifiedIdentityGroup") == group;
    if (!same) {
      VELMAR_TRY(verified, read_verified_identity(store, other));
      same = json_member_or_null(*verified, "identityGroup") == group;
    }
    if (same) duplicate = &other;
  }
  // Stored for a duplicate too. Marking touches none of the fields in the binding digest, so the
  // binding stays valid afterwards.
  account["verifiedIdentityGroup"] = group;
  account["verifiedIdentityBinding"] = account_binding_digest(account);
  if (duplicate)
    mark_duplicate_account(account, *duplicate);
  else
    account["duplicateOf"] = nullptr;
  return {};
}

}  // namespace velmar::accounts
