/*
 * Keeps e-mail publishing channels as settings records in the workspace store. A save merges the
 * submitted channel with the stored record, fills in defaults, checks the fields, writes the
 * result and answers with a redacted copy. Listing filters the settings records and sends its
 * matches through the same redaction. The word "saved" links the two directions: redaction puts it
 * where a secret exists, and a later save turns it back into the stored value.
 */
#include "mail/mail_channel.h"

#include "store/entities.h"

namespace velmar::mail {

using nlohmann::json;

namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

json redact_mail_channel(const json& channel) {
  json copy = channel;
  if (!copy.contains("credentials") || !copy["credentials"].is_object()) {
    copy["credentials"] = nullptr;
    return copy;
  }
  for (auto& [key, value] : copy["credentials"].items()) {
    // An allowlist: a credential key not named here is masked, so a new secret field is hidden
    // without further work, while a new harmless one must be added to be shown.
    if (key == "user" || key == "from" || key == "imapHost" || key == "imapPort" || key == "smtpHost" ||
        key == "smtpPort" || key == "imapCertificate")
      continue;
    // An empty or non-string value becomes "", so the window can tell a secret that was never set
    // from a stored one.
    value = value.is_string() && !value.get_ref<const std::string&>().empty() ? "saved" : "";
  }
  return copy;
}

Result<json> save_mail_channel(store::WorkspaceStore& s, json channel) {
  if (!channel.is_object()) return fail("Invalid channel");
  std::string id = channel.value("id", json()).is_string() ? channel["id"].get<std::string>() : "";
  if (id.size() < 16 || id.size() > 119 || !id.starts_with("publish-channel:")) return fail("Invalid channel");
  if (!channel.contains("credentials") || !channel["credentials"].is_object()) channel["credentials"] = json::object();
  json& creds = channel["credentials"];
  // *stored is empty when no record has this id. That is normal for a new channel and becomes an
  // error only if a credential asks to keep its old value.
  VELMAR_TRY(stored, store::read_entity(s, store::EntityKind::settings, id));
  for (auto& [key, value] : creds.items()) {
    if (value != "saved") continue;
    if (!*stored) return fail("There is no saved password for this connection");
    const json& old = (**stored).value("credentials", json::object());
    if ((**stored).value("platform", json()) != "email") return fail("A saved password cannot be moved to another service");
    // A key the old record lacks becomes null; for the password, the required-field loop below
    // then answers "Fill in password".
    value = old.is_object() && old.contains(key) ? old[key] : json();
  }
  channel["kind"] = "publish-channel";
  if (!channel.contains("enabled") || !channel["enabled"].is_boolean()) channel["enabled"] = true;
  if (channel.value("platform", json()) != "email") return fail("Choose X, Facebook, Instagram, TikTok, Discord, Reddit or e-mail");
  const json& name = channel.value("name", json());
  if (!name.is_string() || name.get_ref<const std::string&>().size() > 80 || blank(name.get<std::string>()))
    return fail("Name the channel (up to 80 characters)");
  if (!channel.contains("mode")) channel["mode"] = "approve";
  if (channel["mode"] != "approve") return fail("E-mails always wait for your approval");
  if (!channel.contains("dailyLimit")) channel["dailyLimit"] = 10;
  const json& limit = channel["dailyLimit"];
  if (!limit.is_number_integer() || limit.get<int64_t>() < 1 || limit.get<int64_t>() > 50)
    return fail("The daily limit must be 1–50 posts");
  // Runs after the placeholders were resolved, so it judges the real password and not the word
  // "saved".
  for (const char* key : {"imapHost", "smtpHost", "user", "password"}) {
    const json& v = creds.value(key, json());
    if (!v.is_string() || blank(v.get<std::string>()) || v.get_ref<const std::string&>().size() > 600 ||
        v.get_ref<const std::string&>().find_first_of("\r\n") != std::string::npos)
      return fail(std::string("Fill in ") + key);
  }
  // The certificate the user chose to trust for this server, when any.
  if (creds.contains("imapCertificate") && !creds["imapCertificate"].is_string()) creds.erase("imapCertificate");
  // The write comes after the last check, so a rejected channel leaves the store as it was.
  VELMAR_TRY_VOID(store::write_entity(s, store::EntityKind::settings, channel));
  return redact_mail_channel(channel);
}

Result<json> list_mail_channels(store::WorkspaceStore& s) {
  VELMAR_TRY(all, store::list_entities(s, store::EntityKind::settings));
  json out = json::array();
  for (const json& r : *all) {
    if (r.value("kind", json()) == "publish-channel" && r.value("platform", json()) == "email")
      out.push_back(redact_mail_channel(r));
  }
  return out;
}

}  // namespace velmar::mail
