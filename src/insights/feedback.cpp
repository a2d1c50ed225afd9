/*
 * Turns a problem report or review into a folder on disk, posts it over HTTPS as a multipart form,
 * and keeps the folder when the failure may pass. send_feedback claims the report's id, has
 * prepare_feedback_report_files build the folder, then calls upload_feedback_report, which reads
 * report.json back through feedback_form. A timer loop runs send_pending_reports_once over the
 * folders left behind; in_use is the state that both paths share. The wording of an upload's error
 * decides whether its report is dropped or tried again.
 */
#include "insights/feedback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "base/digest.h"
#include "base/json_limits.h"
#include "base/json_members.h"
#include "base/loopback_setting.h"
#include "base/utf8.h"
#include "files/file_bytes.h"
#include "health/async_runtime.h"
#include "accounts/url.h"
#include "store/data_key.h"

namespace velmar::insights {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr size_t kReportJsonLimit = 4'194'304;
constexpr size_t kAnswerLimit = 65'536;
// Marks a refusal that another try would not change. Both callers of the upload test for this
// prefix to delete the report, and send_feedback cuts it off before returning the message.
constexpr std::string_view kRefused = "refused: ";

struct KindRow {
  std::string_view extension;
  std::string_view type;
};
// Extensions stand here in lower case because the lookup lowers only its argument. They may hold
// only characters that is_stored_file_name accepts, or the stored copy could not be sent. The
// array's size must match the rows: a spare row would have an empty extension and so admit files
// without one.
constexpr std::array<KindRow, 12> kKinds = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/markdown"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
}};

// Report ids that send_feedback or a sender pass is working on: the sender
// leaves them alone, so no report is read half-written or sent twice.
std::mutex in_use_mutex;
std::set<std::string> in_use;

// Holds one report id in in_use for the length of a scope. The claim that inserted the id is the
// one that erases it, so a failed claim never releases the id under its holder.
class ReportClaim {
 public:
  explicit ReportClaim(std::string id) : id_(std::move(id)) {
    std::lock_guard lock(in_use_mutex);
    claimed_ = in_use.insert(id_).second;
  }
  ~ReportClaim() {
    if (!claimed_) return;
    std::lock_guard lock(in_use_mutex);
    in_use.erase(id_);
  }
  ReportClaim(const ReportClaim&) = delete;
  ReportClaim& operator=(const ReportClaim&) = delete;
  bool claimed() const { return claimed_; }

 private:
  std::string id_;
  bool claimed_ = false;
};

// Errors are dropped, so a folder that cannot be deleted stays where it is and the caller's result
// is unaffected.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// "Photo.PNG" gives "png", "a.tar.gz" gives "gz", and a name without a dot gives an empty text.
std::string extension_of(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return ascii_lower(extension);
}

// At most `limit` bytes of a regular file, opened without blocking on a
// FIFO that took the file's place; none when it cannot be read or is larger.
std::optional<std::string> read_regular_file(const fs::path& path, uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // Checks the open descriptor rather than the path, so the file that is measured is the file that
  // is read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit) {
    std::string bytes;
    char buffer[65'536];
    bool ok = true;
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
      // The file can grow after fstat, so the limit is checked again on what was read: one byte
      // over it gives none, not a cut-off copy.
      if (bytes.size() > limit) {
        ok = false;
        break;
      }
    }
    if (ok) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

// A name that send_feedback stores ("file-<n>.<ext>"): nothing that could
// lead out of the report's folder.
bool is_stored_file_name(std::string_view name) {
  // "file-1.png" passes; "file-1.PNG" fails on its capitals and "file-/x" on its slash.
  if (!name.starts_with("file-") || name.size() > 40) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  return name.find("..") == std::string_view::npos;
}

struct CurlDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Returning fewer bytes than were handed over makes libcurl end the transfer with an error. An
// answer that would pass kAnswerLimit is thus cut short, and the upload reports it as unexpected
// if its status was 2xx.
size_t collect_answer(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > kAnswerLimit) return 0;
  body->append(data, n);
  return n;
}

// libcurl copies the bytes it is given, so `value` need not outlive the call.
bool add_text_part(curl_mime* form, const char* name, const std::string& value) {
  curl_mimepart* part = curl_mime_addpart(form);
  return part != nullptr && curl_mime_name(part, name) == CURLE_OK &&
         curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
}

std::optional<int> rating_of(const Json& value) {
  auto whole = json_whole(&value);
  // The range is checked before the cast to int: 4294967299 is turned down here instead of
  // wrapping round to 3.
  if (!whole || *whole < 1 || *whole > 5) return std::nullopt;
  return static_cast<int>(*whole);
}

}  // namespace

FeedbackService feedback_service(std::string version) {
  FeedbackService service;
  const char* setting = std::getenv(std::string(kFeedbackServiceVariable).c_str());
  // A variable that is set but empty counts as not set.
  service.base_url = setting != nullptr && *setting != '\0' ? setting : std::string(kDefaultFeedbackService);
  service.version = std::move(version);
  return service;
}

std::optional<std::string_view> mime_type_for_extension(std::string_view extension) {
  const std::string lower = ascii_lower(extension);
  for (const KindRow& row : kKinds)
    if (row.extension == lower) return row.type;
  return std::nullopt;
}

std::string clip_text_field(const Json& value, size_t limit) {
  if (!value.is_string()) return {};
  std::string text;
  // NULs go before the trim and the cut, so they neither shield blanks at the ends nor use up the
  // limit.
  for (char c : value.get_ref<const std::string&>())
    if (c != '\0') text += c;
  return first_chars(trim_unicode(text), limit);
}

std::string new_report_id(uint64_t now_secs) {
  std::string hex;
  for (char c : new_uuid())
    if (c != '-') hex += c;
  // Such as "R1700000000-1a2b3c4d": 20 characters, well within the 40 that feedback_form keeps of
  // a report id.
  return "R" + std::to_string(now_secs) + "-" + hex.substr(0, 8);
}

Result<void> prepare_feedback_report_files(const fs::path& folder, const std::vector<std::string>& files,
                                           const FeedbackReport& report) {
  // Built under a hidden name and moved into place whole, so the sender
  // never meets a half-written report.
  const fs::path stage = folder.parent_path() / ("." + folder.filename().string());
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  // create_directory also returns false when the stage exists already. That return comes before
  // `failed` is in use, so a folder this call did not create is left alone.
  if (ec || !fs::create_directory(stage, ec) || ec) return fail("Cannot prepare the report");
  auto failed = [&stage](std::string message) -> Result<void> {
    remove_quietly(stage);
    return fail(std::move(message));
  };
  if (files.size() > kFeedbackMaxFiles) return failed("At most " + std::to_string(kFeedbackMaxFiles) + " files");
  Json stored = Json::array();
  for (size_t i = 0; i < files.size(); ++i) {
    const fs::path source = files[i];
    const fs::file_status status = fs::status(source, ec);
    if (ec) return failed("A file can no longer be read");
    if (!fs::is_regular_file(status)) return failed("Folders cannot be attached to a report");
    const auto size = fs::file_size(source, ec);
    if (ec) return failed("A file can no longer be read");
    // Exactly 5'242'880 bytes still pass.
    if (size > kFeedbackMaxFileBytes) return failed("A file is larger than 5 MB");
    const std::string extension = extension_of(source);
    if (!mime_type_for_extension(extension)) return failed("This kind of file cannot be attached");
    // Named by position, not after the source: "Screen Shot.PNG" as the first file becomes
    // "file-1.png". Two sources with the same name do not collide, and the name has the form that
    // feedback_form demands.
    const std::string name = "file-" + std::to_string(i + 1) + "." + extension;
    // The limit applies again here, since the file may have changed after its size was checked.
    auto bytes = read_regular_file(source, kFeedbackMaxFileBytes);
    if (!bytes || !files::write_file_atomic(stage / name, *bytes)) return failed("Cannot prepare the file");
    stored.push_back(name);
  }
  Json record = {{"diagnostics", report.diagnostics},
                 {"email", report.email},
                 {"files", std::move(stored)},
                 {"kind", report.kind},
                 {"message", report.message},
                 {"name", report.name},
                 {"publish", report.publish},
                 {"rating", report.rating ? Json(*report.rating) : Json(nullptr)},
                 {"reportId", report.report_id}};
  if (!files::write_file_atomic(stage / "report.json", record.dump())) return failed("Cannot store the report");
  // The stage lies beside its target, so the rename stays within one parent folder and shows the
  // report with all its files at once.
  fs::rename(stage, folder, ec);
  if (ec) return failed("Cannot store the report");
  return {};
}

Result<FeedbackForm> feedback_form(std::string_view report_json, std::string_view version) {
  if (report_json.size() > kReportJsonLimit) return fail("Report unreadable");
  const Json report = parse_outside_json(report_json);
  if (report.is_discarded()) return fail("Report unreadable");
  const Json& null = json_member_or_null(report, "");
  // Valid JSON that is no object, such as [1], reads as null for every member, which gives empty
  // texts, no rating and "no" for publish.
  auto member = [&](std::string_view key) -> const Json& { return report.is_object() ? json_member_or_null(report, key) : null; };
  const auto rating = rating_of(member("rating"));
  FeedbackForm form;
  // The stored values are cleaned again with the same limits as in send_feedback. The version is
  // the sending application's, not one kept with the report, so a report queued before an update
  // goes out with the newer version.
  form.fields = {
      {"message", clip_text_field(member("message"), 10'000)},
      {"name", clip_text_field(member("name"), 80)},
      {"email", clip_text_field(member("email"), 200)},
      {"diagnostics", clip_text_field(member("diagnostics"), 60'000)},
      {"app_version", std::string(version)},
      {"report_id", clip_text_field(member("reportId"), 40)},
      {"kind", clip_text_field(member("kind"), 20)},
      {"rating", rating ? std::to_string(*rating) : std::string()},
      {"publish", member("publish") == Json(true) ? "yes" : "no"},
  };
  if (const Json& list = member("files"); list.is_array()) {
    for (const Json& item : list) {
      // An entry that is not text is skipped, while a text that is not a stored name fails the
      // whole form.
      if (!item.is_string()) continue;
      if (!is_stored_file_name(item.get_ref<const std::string&>())) return fail("A file is missing");
      form.files.push_back(item.get<std::string>());
    }
  }
  return form;
}

Result<std::string> feedback_answer_id(std::string_view body) {
  const Json parsed = parse_outside_json(body);
  if (parsed.is_discarded()) return fail("Unexpected answer");
  const std::string* id = parsed.is_object() ? json_string(parsed, "id") : nullptr;
  if (id == nullptr || id->empty()) return fail("The report was not confirmed");
  return *id;
}

Result<std::string> upload_feedback_report(const fs::path& folder, const FeedbackService& service) {
  // Initialised once, on the first upload, even when two threads arrive together; libcurl's global
  // setup has to come before its other calls.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  // Asks for one byte over the limit, so that a file that is too large fails the size check in
  // feedback_form rather than being parsed cut off.
  auto raw = files::read_file_prefix(folder / "report.json", kReportJsonLimit + 1);
  if (!raw) return fail("Report missing");
  VELMAR_TRY(fields, feedback_form(*raw, service.version));

  // Only the origin of the setting counts: the path is the service's own.
  auto address = accounts::parse_absolute_url(service.base_url);
  const std::string host = address ? address->host : std::string();
  const std::string url = address ? address->origin() + std::string(kFeedbackPath) : std::string();
  std::unique_ptr<CURL, CurlDeleter> easy(curl_ready ? curl_easy_init() : nullptr);
  // Declared after `easy`, so it is freed before the handle it was made from. Without a handle
  // there is no form, and `built` starts false.
  std::unique_ptr<curl_mime, CurlDeleter> form(easy ? curl_mime_init(easy.get()) : nullptr);
  bool built = form != nullptr;
  for (const auto& [name, value] : fields->fields) built = built && add_text_part(form.get(), name.c_str(), value);
  for (const std::string& name : fields->files) {
    // Attachments are read even without a form, so a lost copy is reported ahead of a connection
    // problem.
    auto bytes = read_regular_file(folder / name, kFeedbackMaxFileBytes);
    if (!bytes) return fail("A file is missing");
    if (!form) continue;
    const std::string type(mime_type_for_extension(extension_of(name)).value_or("application/octet-stream"));
    curl_mimepart* part = curl_mime_addpart(form.get());
    // Each attachment is a part with the same name, "files", told apart by its file name.
    if (part == nullptr || curl_mime_name(part, "files") != CURLE_OK || curl_mime_filename(part, name.c_str()) != CURLE_OK ||
        curl_mime_data(part, bytes->data(), bytes->size()) != CURLE_OK)
      built = false;
    else if (curl_mime_type(part, type.c_str()) != CURLE_OK)
      return fail("Bad file type");
  }
  // A non-empty host implies that the address was parsed, so reading its scheme after that test is
  // valid. A setting that is not https ends here, before anything is sent.
  if (!easy || !built || host.empty() || address->scheme != "https") return fail("Cannot connect");

  CURL* e = easy.get();
  std::string answer;
  const std::string agent = "Velmar/" + service.version;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed: its 3xx status falls through to the last return and the report
  // stays queued.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_MIMEPOST, form.get());
  // No "Expect: 100-continue" pause before a large body.
  std::unique_ptr<curl_slist, CurlDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e, CURLOPT_TIMEOUT, service.timeout_secs);
  // Keeps libcurl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect_answer);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
  if (is_loopback_host_name(host)) curl_easy_setopt(e, CURLOPT_PROXY, "");
  const std::string authority = loopback_test_setting(kTestFeedbackAuthorityVariable, host).value_or("");
  if (!authority.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, authority.c_str());

  const CURLcode code = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // No status means that no HTTP answer came. Otherwise the status is judged before the transfer's
  // own result, so a refusal counts even if its body broke off.
  if (status == 0) return fail("Cannot reach " + host);
  // send_feedback recognises this message by its first words, "Too many"; change both together.
  if (status == 429) return fail("Too many reports from this address. Try again later.");
  if (status >= 400 && status <= 499)
    return fail(std::string(kRefused) + host + " refused the report (" + std::to_string(status) + ")");
  if (status >= 200 && status <= 299) {
    if (code != CURLE_OK) return fail("Unexpected answer");
    return feedback_answer_id(answer);
  }
  // Reached by 3xx and 5xx among others. Without the refused prefix the folder is kept for another
  // try.
  return fail(host + " did not accept the report");
}

Result<Json> send_feedback(const fs::path& root, ReportPreview& preview, const Json& input, const FeedbackService& service) {
  const Json& null = json_member_or_null(input, "");
  auto member = [&](std::string_view key) -> const Json& { return input.is_object() ? json_member_or_null(input, key) : null; };
  FeedbackReport report;
  report.message = clip_text_field(member("message"), 10'000);
  if (report.message.empty()) return fail("Write a message first");
  if (member("withReport") == Json(true)) {
    const Json& token = member("previewToken");
    VELMAR_TRY(text, take_report_preview(preview, token.is_string() ? token.get<std::string>() : std::string()));
    report.diagnostics = std::move(*text);
  }
  std::vector<std::string> files;
  if (const Json& list = member("files"); list.is_array())
    for (const Json& item : list)
      if (item.is_string()) files.push_back(item.get<std::string>());
  report.report_id = new_report_id(store::unix_now_secs());
  const fs::path folder = root / kReportsFolder / report.report_id;
  report.name = clip_text_field(member("name"), 80);
  report.email = clip_text_field(member("email"), 200);
  // Any kind but exactly "review" is stored as feedback, and feedback is never marked for
  // publishing, whatever the input says.
  report.kind = member("kind") == Json("review") ? "review" : "feedback";
  report.rating = rating_of(member("rating"));
  report.publish = report.kind == "review" && member("publish") == Json(true);

  // Taken before the folder appears and held until return, so a sender pass cannot pick up the
  // report between the rename and the end of this upload.
  ReportClaim claim(report.report_id);
  try {
    VELMAR_TRY_VOID(prepare_feedback_report_files(folder, files, report));
  } catch (...) {
    // An exception skips the cleanup inside prepare_feedback_report_files, so the stage is removed
    // here; the path must be built the same way as there.
    remove_quietly(folder.parent_path() / ("." + folder.filename().string()));
    return fail("The report failed");
  }
  auto sent = upload_feedback_report(folder, service);
  if (sent) {
    remove_quietly(folder);
    return Json{{"status", "sent"}, {"id", *sent}};
  }
  const std::string& message = sent.error().message;
  if (message.starts_with(kRefused)) {
    remove_quietly(folder);
    return fail(message.substr(kRefused.size()));
  }
  if (message.starts_with("Too many")) {
    remove_quietly(folder);
    return fail(message);
  }
  // Any other failure is no error to the caller: the folder stays for the background sender.
  return Json{{"status", "queued"}};
}

// Hidden stages count as well, and a read error midway gives the count reached so far.
uint64_t pending_feedback(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root / kReportsFolder, ec);
  if (ec) return 0;
  uint64_t count = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    ++count;
  }
  return count;
}

void send_pending_reports_once(const fs::path& root, const FeedbackService& service) {
  std::error_code ec;
  // The paths are collected first because the uploads below delete folders, which would disturb a
  // directory walk still under way.
  std::vector<fs::path> entries;
  fs::directory_iterator it(root / kReportsFolder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (name.starts_with(".")) continue;  // still being prepared
    ReportClaim claim(name);
    if (!claim.claimed()) continue;  // send_feedback is on it
    // An entry that send_feedback finished after the listing fails here as "Report missing", which
    // is harmless to the pass.
    auto sent = upload_feedback_report(entry, service);
    // Unlike in send_feedback, a 429 keeps the folder, and a later pass tries again.
    if (sent || sent.error().message.starts_with(kRefused)) remove_quietly(entry);
  }
}

void start_feedback_sender(const health::WorkspaceServices& services, FeedbackService service, FeedbackSenderTiming timing) {
  struct Loop : std::enable_shared_from_this<Loop> {
    Loop(boost::asio::io_context& context, fs::path r, FeedbackService s, FeedbackSenderTiming t)
        : timer(context), root(std::move(r)), service(std::move(s)), timing(t) {}
    void wait(std::chrono::milliseconds pause) {
      timer.expires_after(pause);
      // The waiting handler owns the loop, which keeps it alive after start_feedback_sender
      // returns. A cancelled wait returns without a new one and so lets it go.
      timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        try {
          send_pending_reports_once(self->root, self->service);
        } catch (...) {
          // A failed pass only leaves the reports queued for the next one.
        }
        // The next wait starts only when the pass has ended, so passes never overlap: with the
        // default 900 seconds, a pass of 30 seconds puts the next start 930 seconds after its own.
        self->wait(self->timing.every);
      });
    }
    boost::asio::steady_timer timer;
    fs::path root;
    FeedbackService service;
    FeedbackSenderTiming timing;
  };
  auto loop = std::make_shared<Loop>(shared_runtime().context(), services.root, std::move(service), timing);
  loop->wait(timing.first);
}

}  // namespace velmar::insights
