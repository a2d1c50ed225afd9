// What reaches a sign-in from outside: the browser's request to the loopback
// listener (its request line, then the callback judged against a state), the
// token endpoint's answer with its lifetime and scope, and a service's
// identity answer; a cloud drive's listing answer, item, next-page link,
// size and the identifiers and paths that name its items; what the delivery
// services answer and the upload addresses they name.
#include "base/json_limits.h"
#include "fuzz_input.h"
#include "promotion/cloud_readers.h"
#include "promotion/delivery_readers.h"
#include "promotion/oauth_readers.h"
#include "promotion/service_addresses.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  using namespace velmar::promotion;
  if (auto line = read_request_line(data)) {
    const std::string state = line->target.size() > 70 ? line->target.substr(line->target.size() - 64) : "s";
    (void)judge_callback(line->method, line->target, state);
  }
  (void)judge_callback("GET", data, std::string(64, 'a'));
  (void)scope_grants(data, "gmail.compose", false);
  (void)scope_grants(data, "files.content.read", true);
  std::string problem;
  if (auto answer = read_token_answer(data, &problem)) {
    (void)token_lifetime(answer->is_object() ? answer->value("expires_in", nlohmann::json()) : *answer);
    (void)read_identity(*answer);
  }
  (void)check_cloud_identifier(data);
  if (auto path = normalize_dropbox_path(data)) {
    (void)dropbox_path_within("/photos", *path);
    (void)dropbox_api_arg(*path);
  }
  (void)graph_next_cursor(data);
  (void)is_plain_cloud_file_name(data);
  (void)check_service_upload_address(std::string(data), {"www.googleapis.com", "youtube.googleapis.com"});
  (void)linkedin_post_address(data);
  const nlohmann::json listing = velmar::parse_outside_json(data);
  if (listing.is_discarded()) return;
  for (const char* key : {"entries", "files", "value"})
    if (listing.is_object() && listing.contains(key) && listing[key].is_array())
      for (const nlohmann::json& item : listing[key])
        for (const char* service : {"dropbox", "drive", "onedrive"})
          if (auto entry = cloud_entry_of_item(service, item)) (void)cloud_size_of((*entry)["bytes"]);
  for (const char* service : {"dropbox", "drive", "onedrive"}) (void)cloud_item_is_folder(service, listing);
  (void)cloud_size_of(listing);
  (void)read_answer_id(listing);
  (void)read_youtube_watch_address(listing);
  (void)read_linkedin_author(listing);
  if (auto upload = read_linkedin_upload(listing); upload.upload_url)
    (void)check_service_upload_address(*upload.upload_url, {"api.linkedin.com", "www.linkedin.com"});
}
