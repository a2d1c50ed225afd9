/*
 * Moves workflows between workspace records and files on disk. For an export, build_workflow_file
 * replaces agent ids by names and roles, and export_workflow_file asks for a path and writes the
 * JSON. For an import, pick_workflow_file asks for a path, reads the bytes under the size cap and
 * parses them, and read_workflow_file then matches the agents against the store. The dialog steps
 * need no store, which lets a caller hold the workspace lock for the record steps alone.
 */
#include "workflows/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unicode/uchar.h>

#include "base/json_limits.h"
#include "base/text.h"
#include "requests/unicode_text.h"
#include "schedules/json_read.h"
#include "store/entities.h"

namespace velmar::workflows {
namespace {

using schedules::member;
using schedules::text;
using schedules::text_equals;

// Letters and numbers of every script pass, but path separators, dots and control characters do
// not.
bool keeps_in_file_name(char32_t c) {
  if (c == '-' || c == ' ') return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Encodes one code point by its size. U+00E9 takes the second branch: 0xE9 >> 6 is 3, giving 0xC3,
// and 0xE9 & 0x3F is 0x29, giving 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Writes beside the target, flushes, then renames over it: an existing file
// is replaced only by a complete one.
bool write_atomically(const std::filesystem::path& target, const std::string& bytes) {
  std::filesystem::path temp = target;
  // The temporary file lies in the target's directory because rename cannot cross file systems.
  // The process id keeps two processes from writing to the same one.
  temp += ".part-" + std::to_string(::getpid());
  // O_TRUNC clears a leftover of the same name, and O_NOFOLLOW makes the open fail if that name is
  // a symbolic link.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal interrupted the call before it wrote anything, so it is repeated. A short write
    // only advances done, and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

Result<Json> build_workflow_file(store::WorkspaceStore& store, const Json& record) {
  Json steps = Json::array();
  if (const Json* list = member(record, "steps"); list && list->is_array()) {
    for (const Json& step : *list) {
      if (text_equals(step, "kind", "approve")) {
        steps.push_back({{"kind", "approve"}, {"text", json_member_or_null(step, "text")}});
        continue;
      }
      VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, text(step, "agentId")));
      // An agent that no longer exists gives a null name and role; the step is still exported.
      const Json found = *agent ? **agent : Json::object();
      steps.push_back({{"kind", "agent"},
                       {"agentName", json_member_or_null(found, "name")},
                       {"agentRole", json_member_or_null(found, "role")},
                       {"prompt", json_member_or_null(step, "prompt")}});
    }
  }
  return Json{{"velmar", "workflow"},
              {"version", 1},
              {"name", json_member_or_null(record, "name")},
              {"input", json_member_or_null(record, "input")},
              {"steps", steps}};
}

Result<Json> read_workflow_file(store::WorkspaceStore& store, const Json& file) {
  if (!text_equals(file, "velmar", "workflow")) return fail(std::string(kNotAWorkflow));
  VELMAR_TRY(agents, store::list_entities(store, store::EntityKind::agents));
  return imported_workflow(file, *agents);
}

Result<std::string> read_workflow_file_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Cannot read the file");
  struct stat info {};
  // Asks the open descriptor, not the path, so the check and the reads concern the same file.
  // Directories and devices are refused.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("Cannot read the file");
  }
  if (static_cast<uintmax_t>(info.st_size) > kMaxWorkflowFileBytes) {
    ::close(fd);
    return fail("This file is too large for a workflow");
  }
  // Read with the cap, not the size seen above: the file may grow meanwhile.
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail("Cannot read the file");
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // Checked after each append, so memory holds at most the cap plus one buffer: 524288 + 16384 =
    // 540672 bytes.
    if (bytes.size() > kMaxWorkflowFileBytes) {
      ::close(fd);
      return fail("This file is too large for a workflow");
    }
  }
  ::close(fd);
  return bytes;
}

// Replaces each character that is not kept by one underscore, then trims the ends: "Q1/Q2: plan"
// becomes "Q1_Q2_ plan.velmar-workflow.json".
std::string workflow_file_name(const Json& name) {
  const std::string source = name.is_string() ? name.get<std::string>() : std::string("postup");
  std::string safe;
  size_t pos = 0;
  while (pos < source.size()) {
    char32_t c = requests::next_utf8_char(source, pos);
    if (keeps_in_file_name(c)) append_utf8(safe, c);
    else safe += '_';
  }
  return std::string(requests::trim_unicode(safe)) + ".velmar-workflow.json";
}

Result<Json> export_workflow_file(const ChoosePath& choose, const Json& file) {
  VELMAR_TRY(chosen, choose(workflow_file_name(json_member_or_null(file, "name"))));
  if (!*chosen) return Json(nullptr);
  const std::filesystem::path& path = **chosen;
  if (path.empty() || !path.is_absolute()) return fail("Invalid file name");
  std::string bytes;
  try {
    // With the replace handler, invalid UTF-8 in a text becomes the replacement character instead
    // of making dump throw.
    bytes = file.dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return fail("Cannot write the file");
  }
  if (!write_atomically(path, bytes)) return fail("Cannot write the file");
  // A path may hold arbitrary bytes, while a JSON text must be UTF-8 to be serialized.
  return Json{{"path", utf8_lossy(path.native())}};
}

// Cancelling is an empty optional rather than JSON null, because a file containing just null also
// parses to that value.
Result<std::optional<Json>> pick_workflow_file(const ChoosePath& choose) {
  VELMAR_TRY(chosen, choose(""));
  if (!*chosen) return std::optional<Json>();
  const std::filesystem::path& path = **chosen;
  if (path.empty() || !path.is_absolute()) return fail("Invalid file name");
  VELMAR_TRY(bytes, read_workflow_file_bytes(path));
  VELMAR_TRY(parsed, parse_workflow_file(*bytes));
  return std::optional<Json>(std::move(*parsed));
}

}  // namespace velmar::workflows
