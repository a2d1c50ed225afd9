/*
 * Puts one allow-or-deny question per tool use to the user through small files in a per-run
 * folder. The waiting side writes a request into requests/ and polls decisions/ for the answer;
 * Velmar's side copies the request into seen/ when it first reads it, shows that copy and signs
 * its decision over the request id, the verdict and a digest of tool and input. The secret in the
 * run folder ties this together, as it makes both the signing key and the tag on the list of
 * always-allowed tools. An allow counts only when its signature and digest fit what the waiter
 * still holds in memory. A repeated scan compares the three folders and reports answers and
 * requests that do not fit, and a marker file in decisions/ ends the waits when a run is stopped.
 */
#include "tools/tool_approval.h"

#include "base/digest.h"

#include <algorithm>
#include <memory>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/json_limits.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/tool_names.h"
#include "tools/mcp_protocol.h"
#include "tools/project_copy.h"
#include "tools/project_paths.h"

namespace velmar::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Most of these texts become the message of a deny answer, so the agent reads them. kGone and
// kCannotSave are different: they go back as errors to the caller that tried to record a decision.
constexpr const char* kTooLong =
    "This action is too long to review in Velmar, so it was not performed. Split it into smaller steps.";
constexpr const char* kUnrecorded = "Velmar could not record the approval request";
// The wait itself is measured against options.timeout, so the minutes in this text have to be kept
// in step with that value by hand.
constexpr const char* kNoDecision = "No decision in Velmar within 30 minutes; the action was not performed";
constexpr const char* kDeclined = "The user declined this action in Velmar";
constexpr const char* kStopped = "The run was stopped in Velmar; the action was not performed";
constexpr const char* kGone = "This request no longer exists";
constexpr const char* kRefused =
    "Velmar refused an answer that did not come from the user; the action was not performed";
constexpr const char* kCannotSave = "Cannot save the decision";

// Lies in the run folder itself, not in requests/ or decisions/, the two folders a confined agent
// is given.
constexpr const char* kKeyFile = ".decision-key";
// The list counts only together with its tag file; without a matching tag it reads as empty.
constexpr const char* kAlwaysFile = "always.json";
constexpr const char* kAlwaysTagFile = "always.json.tag";
// Sits in decisions/ beside the answers. Ids cannot contain a dot, so no request id can collide
// with this name.
constexpr const char* kCancelledFile = ".cancelled";
// Written into requests/ by a wait that ends through cancellation. The pending list hides such
// requests, and stop_tool_approval_waits looks for this file to learn that the wait is over.
constexpr const char* kStoppedSuffix = ".stopped";
constexpr const char* kRequestSuffix = ".request.json";
constexpr const char* kDecisionSuffix = ".decision.json";
// The approvals server's note that it refused an answer for this request.
constexpr const char* kRefusedSuffix = ".refused";
// Velmar's note that it answered a request (in seen/).
constexpr const char* kAnsweredSuffix = ".answered";
// The agent's side writes requests here; a confined agent sees only this
// folder (read-write) and the decisions folder (read-only).
constexpr const char* kRequestsDir = "requests";
constexpr const char* kDecisionsDir = "decisions";
// Velmar's own copies of the requests as first read: shown and decided on.
constexpr const char* kSeenDir = "seen";
// Caps the ids taken from one folder listing, and also the distinct reports of a scan and the
// findings a watcher queues.
constexpr size_t kMaxRequestsScanned = 1000;
// The secret is also used directly as an Ed25519 private key, which is 32 bytes long, so this size
// cannot change on its own.
constexpr size_t kKeySize = 32;

using Key = std::string;

// Accepted text is joined into file paths, so slashes and dots are refused: "a-1" passes, while
// "../x" and "a.b" do not. Empty text fails too.
bool is_id_text(std::string_view s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}


// Creates every missing level, owner-only.
bool make_private_dirs(const fs::path& folder) {
  fs::path current;
  // For "a/b" this makes "a", then "a/b". Levels that already exist are accepted and keep their
  // mode. EEXIST is also what a plain file in the way gives, so the stat at the end checks that
  // the result really is a folder.
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> read_small_file(const fs::path& path, size_t limit) {
  // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOFOLLOW refuses a symbolic link
  // as the last part of the path. The fstat below then looks at the opened file itself, not at
  // whatever the path names by that time.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    return std::nullopt;
  }
  std::string data;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
    // The file can grow after the fstat, so the limit is checked again on what was really read. A
    // file of exactly `limit` bytes is still accepted.
    if (data.size() > limit) return std::nullopt;
  }
  return data;
}

// Writes under a temporary name in the same folder, then renames into place,
// so a reader never meets a half-written file.
bool write_file_atomically(const fs::path& folder, const std::string& name, const std::string& content) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path staged = folder / staged_file_name();
    int raw = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0) {
      // Only a taken temporary name is worth another try; any other open error would most likely
      // come back.
      if (errno == EEXIST) continue;
      return false;
    }
    UniqueFd fd(raw);
    size_t done = 0;
    bool ok = true;
    while (done < content.size()) {
      ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    // release() hands the descriptor over so that the result of close() can be checked, since some
    // file systems report a failed write only there. The UniqueFd then has nothing left to close.
    if (::close(fd.release()) != 0) ok = false;
    // Both names are in one folder and so on one file system, which rename() needs to replace the
    // target in a single step. An older file of that name is replaced.
    if (ok && ::rename(staged.c_str(), (folder / name).c_str()) == 0) return true;
    ::unlink(staged.c_str());
    return false;
  }
  return false;
}

// Never creates a key: callers that only read or check use this, while ensure_run_key is for those
// that may have to make one.
std::optional<Key> read_key(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  // Only a private file of ours counts; a planted or loosened one is refused.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_nlink != 1 || st.st_size != static_cast<off_t>(kKeySize)) {
    return std::nullopt;
  }
  Key key(kKeySize, '\0');
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(fd.get(), key.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  return key;
}

// Loads the run's secret, creating it when the folder has none yet.
std::optional<Key> ensure_run_key(const fs::path& folder) {
  if (!make_private_dirs(folder)) return std::nullopt;
  fs::path path = folder / kKeyFile;
  if (auto key = read_key(path)) return key;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return std::nullopt;  // present but not acceptable
  Key key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(kKeySize)) != 1) return std::nullopt;
  // The key is written in full under another name before it gets its real one, so a reader finds
  // either no key or a complete one.
  fs::path staged = folder / staged_file_name();
  UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::nullopt;
  bool ok = ::write(fd.get(), key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  ok = ::close(fd.release()) == 0 && ok;
  // link() never replaces: when two sides race, both end up with the winner's key.
  if (ok && ::link(staged.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(staged.c_str());
  if (!ok) return std::nullopt;
  // The staged name must be gone by now, because read_key demands a link count of one and the
  // count is two while both names exist. Reading the file back, instead of returning `key`, yields
  // the stored key when another process got there first.
  return read_key(path);
}

// HMAC-SHA256 as 64 lowercase hex digits, or an empty string on failure. It protects the
// always-allowed list, which is written and checked only by holders of the secret; decisions use
// signatures instead.
std::string tag(const Key& key, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length)) {
    return {};
  }
  return hex_lower(out, length);
}

bool tag_matches(const Key& key, const std::string& message, const json& given) {
  if (!given.is_string()) return false;
  std::string expected = tag(key, message);
  const std::string& g = given.get_ref<const std::string&>();
  // An empty expected tag means the HMAC failed and must not match an empty given one. The lengths
  // are compared first because CRYPTO_memcmp reads the same number of bytes from both sides; its
  // running time does not depend on where they differ.
  return !expected.empty() && g.size() == expected.size() && CRYPTO_memcmp(g.data(), expected.data(), g.size()) == 0;
}

// Decisions are signed (Ed25519) with a key made from the run's secret. The
// approvals server checks them with the public half it was started with, so
// a decision put into the folder by anything but Velmar never allows,
// wherever the server runs and whoever could write the folder.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The secret itself is the raw private key, so the same run folder yields the same key pair every
// time and the public half need not be stored. The result is null when OpenSSL refuses the bytes.
Pkey signing_key(const Key& secret) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                           reinterpret_cast<const unsigned char*>(secret.data()), secret.size()));
}

std::optional<std::string> verify_key_of(const Key& secret) {
  Pkey key = signing_key(secret);
  std::string out(32, '\0');
  size_t length = out.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1 ||
      length != out.size()) {
    return std::nullopt;
  }
  return out;
}

std::string signature(const Key& secret, const std::string& message) {
  Pkey key = signing_key(secret);
  MdCtx ctx(EVP_MD_CTX_new());
  unsigned char out[64];
  size_t length = sizeof out;
  // Ed25519 hashes internally, hence the null digest type, and OpenSSL offers it only through the
  // one-shot sign call, without separate update steps. The 64 signature bytes come back as 128 hex
  // digits.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), out, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return {};
  }
  return hex_lower(out, length);
}

// Accepts only lowercase digits, the form hex_lower writes: "0f" gives 0 * 16 + 15 = 15, while
// "0F" and the odd-length "abc" are refused. Empty text gives an empty string, so callers check
// the length themselves.
std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

bool signature_matches(const std::string& verify_key, const std::string& message, const json& given) {
  // A missing tag arrives here as a JSON null and is refused like any other value that is not a
  // string.
  if (!given.is_string() || verify_key.size() != 32) return false;
  auto bytes = from_hex(given.get_ref<const std::string&>());
  if (!bytes || bytes->size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(verify_key.data()), verify_key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// What the user saw: the tool name and the rendered input, hashed.
std::string request_digest(const json& tool, const std::string& rendered_input) {
  // Hashing a JSON object keeps the border between the two values: tool "a" with input "bc"
  // differs from tool "ab" with input "c". The input is hashed as rendered text, so both sides
  // must use the very same rendering; one changed space gives another digest.
  const std::string text = compact_json(json{{"input", rendered_input}, {"tool", tool}});
  return sha256_hex(text);
}

// The signed text has four lines; for id "7" they are the fixed heading, "7", "allow" or "deny",
// and the digest. With the verdict inside, a signed deny cannot be turned into an allow by editing
// the `allow` field. Signer and checker both build it here, so a change of format invalidates
// answers already written.
std::string decision_message(const std::string& request_id, bool allow, const std::string& digest) {
  return fmt::format("velmar tool decision\n{}\n{}\n{}", request_id, allow ? "allow" : "deny", digest);
}

std::string always_message(const std::string& list_json) { return "velmar always allowed\n" + list_json; }

bool signed_for(const std::optional<std::string>& verify, const std::string& id, bool allow, const std::string& digest,
                const json& given) {
  return verify && signature_matches(*verify, decision_message(id, allow, digest), given);
}

DecisionVerdict check_decision(const std::optional<std::string>& verify, const std::string& id, const std::string& digest,
                               const json& decision) {
  if (!decision.is_object()) return DecisionVerdict::unsigned_answer;
  // Reading with a null default means a missing field fails the type checks below instead of
  // throwing. The text "true" is refused as well; only a JSON boolean counts.
  const json allow = decision.value("allow", json());
  const json named = decision.value("digest", json());
  if (!allow.is_boolean() || !named.is_string()) return DecisionVerdict::unsigned_answer;
  const bool allows = allow.get<bool>();
  // The signature is checked against the digest the decision itself names, and only afterwards is
  // that digest compared with the expected one. This order separates an answer nobody signed from
  // a signed answer about other input, which the waiting side reports differently.
  if (!signed_for(verify, id, allows, named.get<std::string>(), decision.value("tag", json()))) {
    return DecisionVerdict::unsigned_answer;
  }
  if (named.get_ref<const std::string&>() != digest) return DecisionVerdict::other_input;
  return allows ? DecisionVerdict::allow : DecisionVerdict::deny;
}

// The list is taken whole or not at all: a missing file, an entry that is not a string or a tag
// that does not fit gives no names, and the user is then asked as usual.
std::vector<std::string> read_always_with_key(const fs::path& folder, const Key& key) {
  auto text = read_small_file(folder / kAlwaysFile, 1 << 20);
  auto stored_tag = read_small_file(folder / kAlwaysTagFile, 256);
  if (!text || !stored_tag) return {};
  json list = parse_outside_json(*text);
  if (!list.is_array()) return {};
  std::vector<std::string> names;
  for (const auto& item : list) {
    if (!item.is_string()) return {};
    names.push_back(item.get<std::string>());
  }
  // The tag was made over the compact form, so the parsed list is written out that way again
  // before the check.
  if (!tag_matches(key, always_message(compact_json(list)), json(*stored_tag))) return {};
  return names;
}

uint64_t unix_now() {
  std::time_t t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}

bool entry_exists(const fs::path& path) {
  // lstat() does not follow links, so a link with no target also counts as present.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A folder lock, so that two "always" answers never lose a name.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_) {
      // flock() works on the open folder itself, so no separate lock file is needed. The lock is
      // advisory and holds back only code that takes it too. A signal can interrupt the wait,
      // which is why it is repeated.
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_) ::flock(fd_.get(), LOCK_UN);
  }

 private:
  UniqueFd fd_;
};

}  // namespace

bool is_valid_run_id(std::string_view run_id) { return is_id_text(run_id, 64); }

DecisionVerdict judge_decision_text(const std::optional<std::string>& verify_key, const std::string& request_id,
                                    const std::string& digest, std::string_view text) {
  if (text.size() > kMaxDecisionBytes) return DecisionVerdict::unsigned_answer;
  return check_decision(verify_key, request_id, digest, parse_outside_json(text));
}

// Only builds and checks the path; nothing is created here. The id check comes first because the
// run id becomes a folder name.
Result<fs::path> tool_approvals_dir(const fs::path& data_dir, const std::string& run_id) {
  if (!is_valid_run_id(run_id)) return fail("Invalid run");
  return data_dir / "tool-approvals" / run_id;
}

json tool_denial_answer(const std::string& message) { return json{{"behavior", "deny"}, {"message", message}}; }

std::vector<std::string> read_always_allowed_tools(const fs::path& folder) {
  auto key = read_key(folder / kKeyFile);
  if (!key) return {};
  return read_always_with_key(folder, *key);
}

// Blocks until there is an answer, a stop or a timeout, and returns the JSON the agent receives.
// Each exit other than a verified allow is a deny with a message. The input, tool and digest stay
// in local variables, so later changes to the request file cannot alter what is compared or
// allowed.
json await_tool_approval(const fs::path& folder, const json& arguments, const ApprovalWaitOptions& options) {
  const std::string id = new_uuid();
  json input = nullptr;
  json tool = nullptr;
  if (arguments.is_object()) {
    if (auto it = arguments.find("input"); it != arguments.end()) input = *it;
    if (auto it = arguments.find("tool_name"); it != arguments.end()) tool = *it;
  }
  std::string rendered = pretty_json(input);
  // The limit applies to the rendered text, since that is what is shown and hashed; indentation
  // can make it longer than the input as sent.
  if (rendered.size() > kMaxReviewedInputBytes) return tool_denial_answer(kTooLong);
  const fs::path requests = folder / kRequestsDir;
  const fs::path decisions = folder / kDecisionsDir;
  // Checked before anything is written, so a call that comes in after the run was stopped gets its
  // deny at once and leaves no request behind.
  if (entry_exists(decisions / kCancelledFile)) return tool_denial_answer(kStopped);

  // The decision must name exactly what this wait asked, as it holds it now.
  const std::string digest = request_digest(tool, rendered);
  if (digest.empty() || !make_private_dirs(requests)) return tool_denial_answer(kUnrecorded);
  json request = {{"at", unix_now()}, {"id", id}, {"input", rendered}, {"tool", tool}};
  if (!write_file_atomically(requests, id + kRequestSuffix, compact_json(request))) {
    return tool_denial_answer(kUnrecorded);
  }

  const fs::path decision_path = decisions / (id + kDecisionSuffix);
  const auto started = std::chrono::steady_clock::now();
  // When the parent process ends, the system gives this one a new parent. A changed getppid()
  // therefore shows that whoever started it has gone.
  const pid_t parent = ::getppid();
  for (;;) {
    // The decision is looked for before the stop marker, so an answer that is already there wins
    // over a stop found in the same round.
    if (auto text = read_small_file(decision_path, kMaxDecisionBytes)) {
      // Signed by Velmar: checked with the key the server was started with,
      // else (outside the sandbox) the one made from the run's secret.
      std::optional<std::string> verify = options.verify_key;
      if (!verify) {
        if (auto secret = read_key(folder / kKeyFile)) verify = verify_key_of(*secret);
      }
      const DecisionVerdict verdict = judge_decision_text(verify, id, digest, *text);
      // The input handed back is the copy held since the call began, not anything read from the
      // folder.
      if (verdict == DecisionVerdict::allow) return json{{"behavior", "allow"}, {"updatedInput", input}};
      if (verdict == DecisionVerdict::deny) return tool_denial_answer(kDeclined);
      // Velmar signed this answer for other input than this wait asked: the
      // request was changed before Velmar read it. Only this side can tell;
      // Velmar finds every other refusal in the folder itself.
      if (verdict == DecisionVerdict::other_input) {
        (void)write_file_atomically(requests, id + kRefusedSuffix, std::string(kForgedChangedRequest));
      }
      return tool_denial_answer(kRefused);
    }
    if (entry_exists(decisions / kCancelledFile) || (options.cancelled && options.cancelled())) {
      // Tells the stopping side that this wait has its answer.
      (void)write_file_atomically(requests, id + kStoppedSuffix, "stopped");
      return tool_denial_answer(kStopped);
    }
    if (options.watch_fd >= 0 && ::getppid() != parent) return tool_denial_answer(kStopped);
    // This is checked after the decision was looked for, so an answer found in the last round
    // still counts.
    if (std::chrono::steady_clock::now() - started > options.timeout) return tool_denial_answer(kNoDecision);

    // Sleep the poll interval; a signal does not shorten it, a hang-up of the
    // watched descriptor does.
    const auto wake = std::chrono::steady_clock::now() + options.poll;
    for (;;) {
      // The remaining time is worked out anew in each round. With an interval of 500 ms and a
      // signal after 200 ms, the next poll waits for about 300 ms.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (options.watch_fd >= 0) {
        // No events are requested, because hang-up and error are reported anyway. Input waiting on
        // the descriptor therefore does not end the sleep.
        struct pollfd p = {options.watch_fd, 0, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return tool_denial_answer(kStopped);
        // If poll() itself fails, a plain sleep takes its place; otherwise the loop would spin
        // until the wake time.
        if (r < 0 && errno != EINTR) std::this_thread::sleep_for(left);
      } else {
        std::this_thread::sleep_for(left);
      }
    }
  }
}

namespace {

// The names `<id><suffix>` of a folder (at most kMaxRequestsScanned), by id.
std::vector<std::string> ids_named(const fs::path& dir, std::string_view suffix) {
  std::vector<std::string> ids;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return ids;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // For the suffix ".request.json" the name "7.request.json" gives "7". A name that is nothing
    // but the suffix is skipped, since its id would be empty.
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    std::string stem(name.substr(0, name.size() - suffix.size()));
    if (is_id_text(stem, 64)) ids.push_back(std::move(stem));
    // The cap applies in the order the system lists the folder; the sort below orders only what
    // was kept.
    if (ids.size() >= kMaxRequestsScanned) break;
  }
  ::closedir(d);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Velmar's copy of a request, taken the first time it read the file; a later
// rewrite of the agent's file changes nothing that is shown or decided.
std::optional<json> read_seen(const fs::path& folder, const std::string& id) {
  auto text = read_small_file(folder / kSeenDir / (id + ".json"), 4u << 20);
  if (!text) return std::nullopt;
  // Parsing without exceptions turns broken text into a discarded value, which is not an object
  // and so counts as no copy.
  json doc = json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

bool decided(const fs::path& folder, const std::string& id) {
  // Any entry of that name counts, whether its signature fits or not. Judging the content is left
  // to the waiting side and the forgery scan.
  return entry_exists(folder / kDecisionsDir / (id + kDecisionSuffix));
}

bool write_decision(const fs::path& folder, const Key& key, const std::string& id, bool allow, const json& seen) {
  const json input = seen.value("input", json());
  // The digest comes from Velmar's copy, the one the user was shown. If the request file was
  // changed before that copy was taken, the waiter's own digest differs and it refuses the answer.
  const std::string digest = input.is_string() ? request_digest(seen.value("tool", json()), input.get<std::string>()) : "";
  if (digest.empty() || !make_private_dirs(folder / kDecisionsDir)) return false;
  const std::string signed_by = signature(key, decision_message(id, allow, digest));
  if (signed_by.empty()) return false;
  // Noted before the answer goes out: an answer put in its place later is
  // known for what it is.
  if (!write_file_atomically(folder / kSeenDir, id + kAnsweredSuffix, "answered")) return false;
  json decision = {{"allow", allow}, {"digest", digest}, {"tag", signed_by}};
  return write_file_atomically(folder / kDecisionsDir, id + kDecisionSuffix, compact_json(decision));
}

// Takes Velmar's copy of every request not read before and answers those
// whose tool the user allowed for good in this run.
void admit_requests(const fs::path& folder) {
  const std::vector<std::string> stems = ids_named(folder / kRequestsDir, kRequestSuffix);
  // Leaves before the key and the seen folder are made, so looking at a run without requests
  // creates nothing.
  if (stems.empty()) return;
  auto key = ensure_run_key(folder);
  if (!key || !make_private_dirs(folder / kSeenDir)) return;
  std::optional<std::vector<std::string>> always;
  for (const auto& stem : stems) {
    // The first copy stands; later rounds do not read the request again.
    if (entry_exists(folder / kSeenDir / (stem + ".json"))) continue;
    auto text = read_small_file(folder / kRequestsDir / (stem + kRequestSuffix), 4u << 20);
    if (!text) continue;
    json doc = parse_outside_json(*text);
    // Only a well-formed request of this name is shown.
    if (!doc.is_object() || doc.value("id", json()) != json(stem) || !doc.value("input", json()).is_string()) continue;
    const json tool = doc.value("tool", json());
    // Only these four fields are kept, the same ones kept_part compares later, so the two must
    // change together.
    json copy = {{"at", doc.value("at", json())}, {"id", stem}, {"input", doc["input"]}, {"tool", tool}};
    if (!write_file_atomically(folder / kSeenDir, stem + ".json", compact_json(copy))) continue;
    // Only a request copied in this round gets this far. Allowing a tool for good therefore does
    // not answer requests already copied; those still need a decision of their own.
    if (!tool.is_string() || decided(folder, stem)) continue;
    // Read at most once per call, and only when a new request needs it.
    if (!always) always = read_always_with_key(folder, *key);
    if (std::find(always->begin(), always->end(), tool.get<std::string>()) != always->end()) {
      (void)write_decision(folder, *key, stem, true, copy);
    }
  }
}

}  // namespace

// Can be called again for the same run: an acceptable key and the existing folders are kept, so
// answers signed earlier stay valid.
Result<fs::path> prepare_tool_approvals(const fs::path& data_dir, const std::string& run_id) {
  auto folder = tool_approvals_dir(data_dir, run_id);
  if (!folder) return folder;
  if (!ensure_run_key(*folder) || !make_private_dirs(*folder / kRequestsDir) ||
      !make_private_dirs(*folder / kDecisionsDir) || !make_private_dirs(*folder / kSeenDir)) {
    return fail("Cannot prepare tool approvals for this run");
  }
  return folder;
}

Result<void> admit_tool_requests(const fs::path& data_dir, const std::string& run_id) {
  VELMAR_TRY(folder, tool_approvals_dir(data_dir, run_id));
  admit_requests(*folder);
  return {};
}

namespace {

// The part of a request that Velmar keeps and shows.
json kept_part(const json& doc) {
  // JSON objects are compared by content, so a request file that was merely reformatted or gained
  // other fields still equals Velmar's copy. A missing field counts as null on both sides.
  return {{"at", doc.value("at", json())}, {"id", doc.value("id", json())}, {"input", doc.value("input", json())},
          {"tool", doc.value("tool", json())}};
}

// Has to hash the same values as write_decision, or the scan would report Velmar's own answers. An
// empty result means the copy holds no usable input.
std::string seen_digest(const json& seen) {
  const json input = seen.value("input", json());
  return input.is_string() ? request_digest(seen.value("tool", json()), input.get<std::string>()) : std::string();
}

std::string seen_tool(const std::optional<json>& seen) {
  if (!seen) return {};
  const json tool = seen->value("tool", json());
  return tool.is_string() ? first_chars(tool.get<std::string>(), 120) : std::string();
}

}  // namespace

// Tells whether this file was already judged in its present state, so a scan reads only what is
// new. A missing file is forgotten and counts as unchanged; if it appears again, it is judged
// again.
bool ApprovalForgeryScan::unchanged(const fs::path& path, const std::string& key) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    judged_.erase(key);
    return true;  // nothing there to judge
  }
  // The change time is put into one number of nanoseconds: 2 s and 5 ns give 2,000,000,005. A file
  // renamed into place is normally caught by its inode number, an edit in place by its change
  // time, even when the size stays the same.
  const Stamp stamp{static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                    static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
  auto [it, added] = judged_.emplace(key, stamp);
  if (!added && it->second == stamp) return true;
  it->second = stamp;
  return false;
}

void ApprovalForgeryScan::report(std::vector<ApprovalForgery>& out, ApprovalForgery found) {
  if (reported_.size() >= kMaxRequestsScanned) return;
  // Each pair of request and reason is reported once in the life of the scan, however often the
  // file changes. Ids contain no line break, so the joined key cannot be ambiguous.
  if (reported_.insert(found.request_id + "\n" + found.reason).second) out.push_back(std::move(found));
}

std::vector<ApprovalForgery> ApprovalForgeryScan::scan(const fs::path& folder) {
  std::vector<ApprovalForgery> out;
  auto secret = read_key(folder / kKeyFile);
  const std::optional<std::string> verify = secret ? verify_key_of(*secret) : std::nullopt;
  if (!verify) return out;  // nothing can be checked, and nothing was answered
  const std::vector<std::string> seen_ids = ids_named(folder / kSeenDir, ".json");

  // Answers in the decisions folder that Velmar did not sign for their request.
  for (const std::string& id : ids_named(folder / kDecisionsDir, kDecisionSuffix)) {
    const fs::path path = folder / kDecisionsDir / (id + kDecisionSuffix);
    // The prefixes "d/", "r/" and "n/" keep the decision, request and note of one id apart in the
    // same map.
    if (unchanged(path, "d/" + id)) continue;
    // The waiting side takes no other kind of file either.
    auto text = read_small_file(path, kMaxDecisionBytes);
    if (!text) continue;
    const json decision = parse_outside_json(*text);
    const auto seen = read_seen(folder, id);
    // Velmar answers only requests it has copied, so a decision without a copy cannot be its own.
    if (!seen) {
      report(out, {id, "", std::string(kForgedNeverAsked)});
      continue;
    }
    const DecisionVerdict verdict = check_decision(verify, id, seen_digest(*seen), decision);
    if (verdict == DecisionVerdict::allow || verdict == DecisionVerdict::deny) continue;
    std::string_view reason = kForgedUnsigned;
    // Velmar leaves this note before it writes its decision. With the note present, a decision
    // that does not fit must have replaced the real one.
    if (entry_exists(folder / kSeenDir / (id + kAnsweredSuffix))) {
      reason = kForgedAfterAnswer;
    } else if (decision.is_object()) {
      // A genuine answer to another request, copied here.
      const json tag_given = decision.value("tag", json());
      // The signed text includes the id, digest and verdict, so the tag is tried with the values
      // of each other request, once as allow and once as deny. A match names the case more exactly
      // than the general reason set above.
      for (const std::string& other : seen_ids) {
        if (other == id) continue;
        auto other_seen = read_seen(folder, other);
        const std::string other_digest = other_seen ? seen_digest(*other_seen) : "";
        if (!other_digest.empty() && (signed_for(verify, other, true, other_digest, tag_given) ||
                                      signed_for(verify, other, false, other_digest, tag_given))) {
          reason = kForgedOtherRequest;
          break;
        }
      }
    }
    report(out, {id, seen_tool(seen), std::string(reason)});
  }

  // Requests changed after Velmar read them, and the server's notes.
  for (const std::string& id : seen_ids) {
    const fs::path request = folder / kRequestsDir / (id + kRequestSuffix);
    if (!unchanged(request, "r/" + id)) {
      auto seen = read_seen(folder, id);
      auto text = read_small_file(request, 4u << 20);
      // A request that exists but cannot be read becomes a discarded value and counts as
      // rewritten. One that was already gone at the check above is passed over.
      const json doc = text ? parse_outside_json(*text) : json(json::value_t::discarded);
      if (seen && (!doc.is_object() || kept_part(doc) != kept_part(*seen))) {
        report(out, {id, seen_tool(seen), std::string(kForgedRewritten)});
      }
    }
    const fs::path note = folder / kRequestsDir / (id + kRefusedSuffix);
    if (!unchanged(note, "n/" + id)) {
      auto text = read_small_file(note, 64);
      // The agent's side can write to this folder, so the note counts only when its text is
      // exactly the expected one.
      if (text && *text == kForgedChangedRequest) report(out, {id, seen_tool(read_seen(folder, id)), *text});
    }
  }
  return out;
}

// The thread starts within the initialiser list and may call look() at once, so the members look()
// uses must be constructed before thread_. Between rounds it sleeps in steps of 10 ms, which lets
// a stop request take effect quickly even with a long poll interval.
ToolRequestWatcher::ToolRequestWatcher(fs::path data_dir, std::string run_id, std::chrono::milliseconds poll)
    : data_dir_(std::move(data_dir)), run_id_(std::move(run_id)), thread_([this, poll](std::stop_token stop) {
        while (!stop.stop_requested()) {
          look();
          const auto wake = std::chrono::steady_clock::now() + poll;
          while (!stop.stop_requested() && std::chrono::steady_clock::now() < wake) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }
      }) {}

void ToolRequestWatcher::look() {
  auto folder = tool_approvals_dir(data_dir_, run_id_);
  if (!folder) return;
  // Requests are copied before the scan; otherwise an answer to a request not yet copied would be
  // reported as never asked.
  admit_requests(*folder);
  // The scan keeps state between calls, and look() can run on the watcher's thread and on a
  // caller's at once, so the scan and the queue share this lock.
  std::lock_guard lock(mutex_);
  auto found = scan_.scan(*folder);
  for (auto& one : found) {
    if (found_.size() < kMaxRequestsScanned) found_.push_back(std::move(one));
  }
}

std::vector<ApprovalForgery> ToolRequestWatcher::take_forgeries(bool look_now) {
  // look() takes the mutex itself, so it has to return before the lock below is taken.
  if (look_now) look();
  std::lock_guard lock(mutex_);
  // Empties the queue in the same step, so a finding is handed out only once.
  return std::exchange(found_, {});
}

// Lists from seen/, not from requests/, so what is shown is the text a decision will be signed
// for. The call also copies new requests and may answer some of them from the always-allowed list.
Result<json> list_pending_tool_requests(const fs::path& data_dir, const std::string& run_id) {
  VELMAR_TRY(folder, tool_approvals_dir(data_dir, run_id));
  admit_requests(*folder);
  json kept = json::array();
  DIR* dir = ::opendir((*folder / kSeenDir).c_str());
  if (!dir) return kept;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  static constexpr std::string_view kSuffix = ".json";
  for (const auto& name : names) {
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    std::string stem = name.substr(0, name.size() - kSuffix.size());
    if (!is_id_text(stem, 64) || decided(*folder, stem)) continue;
    // A wait that was stopped has withdrawn its request.
    if (entry_exists(*folder / kRequestsDir / (stem + kStoppedSuffix))) continue;
    if (auto doc = read_seen(*folder, stem)) kept.push_back(std::move(*doc));
  }
  // Only a whole number that is not negative serves as a time; text, fractions and negative values
  // give none.
  auto key_of = [](const json& doc) -> std::optional<uint64_t> {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find("at");
    if (it == doc.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
  };
  std::vector<json> sorted(kept.begin(), kept.end());
  // Oldest first, with entries lacking a usable time ahead of the rest: times 5, none, 3 come out
  // as none, 3, 5. Two entries without a time compare as equal, as a sort order requires, and keep
  // their listed order.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const json& a, const json& b) {
    auto ka = key_of(a), kb = key_of(b);
    if (!ka) return kb.has_value();
    if (!kb) return false;
    return *ka < *kb;
  });
  return json(sorted);
}

Result<void> write_tool_decision(const fs::path& data_dir, const std::string& run_id, const std::string& request_id,
                                 bool allow) {
  VELMAR_TRY(folder, tool_approvals_dir(data_dir, run_id));
  if (!is_id_text(request_id, 64)) return fail(kGone);
  // Copies new requests first, so a decision also works for a request that was never listed. An id
  // still without a copy afterwards is reported as gone.
  admit_requests(*folder);
  auto seen = read_seen(*folder, request_id);
  if (!seen) return fail(kGone);
  auto key = ensure_run_key(*folder);
  if (!key) return fail(kCannotSave);
  if (!write_decision(*folder, *key, request_id, allow, *seen)) return fail(kCannotSave);
  return {};
}

// Only adds the name to the run's list and does not answer the request; allow_tool_for_good does
// both.
Result<std::string> record_tool_allowed_for_good(const fs::path& data_dir, const std::string& run_id,
                                                 const std::string& request_id) {
  VELMAR_TRY(folder, tool_approvals_dir(data_dir, run_id));
  if (!is_id_text(request_id, 64)) return fail(kGone);
  admit_requests(*folder);
  auto seen = read_seen(*folder, request_id);
  if (!seen) return fail(kGone);
  const json& request = *seen;
  const json* tool = nullptr;
  if (request.is_object()) {
    auto it = request.find("tool");
    if (it != request.end() && it->is_string()) tool = &*it;
  }
  if (!tool || !is_tool_name(tool->get_ref<const std::string&>())) {
    return fail("This tool cannot be allowed for good; allow it once");
  }
  const std::string name = tool->get<std::string>();
  {
    auto key = ensure_run_key(*folder);
    if (!key) return fail(kCannotSave);
    // Held over reading, adding and writing. Without it, two answers could start from the same
    // list and the later write would drop the other's name.
    FolderLock lock(*folder);
    auto names = read_always_with_key(*folder, *key);
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
      std::string list = compact_json(json(names));
      // The list and its tag are two separate files. Between the writes the tag does not fit, and
      // read_always_with_key returns no names for that moment.
      if (!write_file_atomically(*folder, kAlwaysFile, list) ||
          !write_file_atomically(*folder, kAlwaysTagFile, tag(*key, always_message(list)))) {
        return fail(kCannotSave);
      }
    }
  }
  return name;
}

Result<std::string> allow_tool_for_good(const fs::path& data_dir, const std::string& run_id,
                                        const std::string& request_id) {
  // The name is recorded before the request is answered. If recording fails, no decision is
  // written and the request stays open for another answer.
  auto name = record_tool_allowed_for_good(data_dir, run_id, request_id);
  if (!name) return name;
  VELMAR_TRY(written, write_tool_decision(data_dir, run_id, request_id, true));
  return name;
}

Result<std::optional<std::string>> answer_tool_request(const fs::path& data_dir, const std::string& run_id,
                                                       const std::string& request_id, bool allow, bool always) {
  // `always` counts only together with `allow`; a deny is written for this one request. The result
  // holds the tool name only when it was added for good.
  if (allow && always) {
    VELMAR_TRY(name, allow_tool_for_good(data_dir, run_id, request_id));
    return std::optional<std::string>(*name);
  }
  VELMAR_TRY(written, write_tool_decision(data_dir, run_id, request_id, allow));
  return std::optional<std::string>();
}

// The marker is not removed here, so it ends current waits and also makes later calls of the same
// run return a deny at once.
Result<void> cancel_tool_approvals(const fs::path& data_dir, const std::string& run_id) {
  VELMAR_TRY(folder, tool_approvals_dir(data_dir, run_id));
  if (!make_private_dirs(*folder / kDecisionsDir) ||
      !write_file_atomically(*folder / kDecisionsDir, kCancelledFile, "cancelled")) {
    return fail("Cannot stop the approval wait");
  }
  return {};
}

Result<void> stop_tool_approval_waits(const fs::path& data_dir, const std::string& run_id,
                                      std::chrono::milliseconds limit) {
  // The list is taken before the marker is written. Afterwards the waits mark their requests as
  // stopped, which drops them from the list, and there would be nothing left to wait for.
  auto pending = list_pending_tool_requests(data_dir, run_id);
  if (auto cancelled = cancel_tool_approvals(data_dir, run_id); !cancelled) return cancelled;
  if (!pending || pending->empty()) return {};
  VELMAR_TRY(folder, tool_approvals_dir(data_dir, run_id));
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool all = true;
    for (const json& request : *pending) {
      const json id = request.is_object() ? request.value("id", json()) : json();
      if (!id.is_string() || id.get_ref<const std::string&>().find('/') != std::string::npos) continue;
      // A wait that ends in another way, such as through a decision, writes no stop marker; the
      // time limit keeps this loop from waiting on it for ever.
      if (!entry_exists(*folder / kRequestsDir / (id.get<std::string>() + kStoppedSuffix))) all = false;
    }
    if (all || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The server writes the answer to the agent right after the marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return {};
}

Result<std::vector<std::string>> approval_server_args(const fs::path& data_dir, const std::string& run_id) {
  VELMAR_TRY(folder, prepare_tool_approvals(data_dir, run_id));
  auto secret = read_key(*folder / kKeyFile);
  auto verify = secret ? verify_key_of(*secret) : std::nullopt;
  if (!verify) return fail("Cannot prepare tool approvals for this run");
  // Only the public half goes on the command line, as 64 hex digits. The server can check answers
  // with it but cannot sign any.
  return std::vector<std::string>{"--approval-mcp", data_dir.string(), run_id, hex_lower(*verify)};
}

Result<void> run_approval_mcp_server(const fs::path& data_dir, const std::string& run_id,
                                     const std::optional<std::string>& verify_key_hex) {
  // No other process of the run (the same user) may open this one's
  // descriptors through /proc and answer the agent in its place, nor trace it.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Requests come on standard input and answers go out on standard output.
  // A pipe there can be reopened through the agent program's own /proc
  // entries by any process of the run, which could then put a forged answer
  // before ours; a socket cannot be reopened. The agent programs give their
  // tool servers socket pairs.
  if (verify_key_hex) {
    for (int fd : {0, 1}) {
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return fail("The approvals server answers only over a socket: its standard input and output can be reopened by "
                    "the run's other processes");
      }
    }
  }
  VELMAR_TRY(folder, tool_approvals_dir(data_dir, run_id));
  std::optional<std::string> verify_key;
  // When a key is passed it must decode to exactly 32 bytes, and a bad one ends the start. Without
  // one, verify_key stays empty and each wait derives the public half from the run's secret.
  if (verify_key_hex) {
    verify_key = from_hex(*verify_key_hex);
    if (!verify_key || verify_key->size() != 32) return fail("Invalid approval key");
  }
  McpServerSpec spec;
  spec.name = "velmar-approvals";
  spec.version = "1.0.0";
  spec.tools = [] {
    return std::vector<McpToolDefinition>{{"approve", "Ask the Velmar user to allow or deny one tool use.",
                                           json{{"properties",
                                                 {{"input", {{"type", "object"}}},
                                                  {"tool_name", {{"type", "string"}}},
                                                  {"tool_use_id", {{"type", "string"}}}}},
                                                {"required", {"tool_name", "input"}},
                                                {"type", "object"}},
                                           std::nullopt}};
  };
  const fs::path run_folder = *folder;
  // Each wait on its own thread: a cancelled call stops waiting and withdraws its request.
  spec.parallel_calls = 16;
  spec.cancellable_call = [run_folder, verify_key](const std::string& name, const json& arguments,
                                                   std::stop_token stop) -> std::optional<McpToolResult> {
    if (name != "approve") return std::nullopt;
    ApprovalWaitOptions options;
    // Descriptor 0 is the connection the requests come in on. Its hang-up, or a change of parent
    // process, ends the wait with a deny.
    options.watch_fd = 0;
    options.verify_key = verify_key;
    options.cancelled = [stop] { return stop.stop_requested(); };
    json answer = await_tool_approval(run_folder, arguments, options);
    // A deny is returned as ordinary result text just like an allow; the verdict is in its
    // `behavior` field.
    return McpToolResult::text(compact_json(answer), std::nullopt);
  };
  return run_mcp_server(spec, McpLoopLimits{1'048'577, std::nullopt});
}

}  // namespace velmar::tools
