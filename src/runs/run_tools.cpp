/*
 * Works out which tool servers, folders and system notes one agent run gets, and turns them into
 * what the agent program is started with. prepare_run_tools gathers the facts of the run and walks
 * a table of servers in order; a row's function answers with arguments, with nothing when the run
 * does not get that server, or with an error that ends the preparation. On the way these functions
 * also add folders, brokers and notes to the shared RunTools. The confinement, the configuration
 * text and the final messages are built from the finished RunTools, so they come after the
 * preparation.
 */
#include "runs/run_tools.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <sys/stat.h>

#include "base/loopback_setting.h"
#include "base/text.h"
#include "files/attachments.h"
#include "files/attachments_context.h"
#include "mail/mail_server.h"
#include "media/marketing_pack.h"
#include "media/media_server.h"
#include "platform/system_open.h"
#include "runs/agent_browser.h"
#include "runs/agent_tools.h"
#include "prompts/setup_notes.h"
#include "prompts/text_util.h"
#include "requests/task_record.h"
#include "requests/user_setup.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "tools/agent_tools_folder.h"
#include "tools/history_broker.h"
#include "tools/learned_skills.h"
#include "tools/project_tools.h"
#include "tools/user_servers.h"
#include "web/public_web.h"
#include "workfolders/work_programs.h"

namespace velmar::engine {
namespace {

namespace text = prompts::text;

// Listings stop at this many files. A full listing is read as "there may be more", which is why
// the note on older files then says "at least".
constexpr size_t kAttachmentListing = 21;
constexpr size_t kAgentNameChars = 120;

constexpr std::string_view kMarkdownNote =
    "\nThe chat renders Markdown like the Claude and Codex apps: headings, lists (also nested and - [ ] task lists), "
    "tables, links, bold and code blocks with a Copy button. Write plain sentences, no whole paragraphs in "
    "asterisks; use a table when you compare things. Put anything the user will copy (a prompt, a command, code, a "
    "ready e-mail or post) in a code block. To show a picture from this computer, put it on its own line as "
    "![short description](full path, for example /home/me/Pictures/photo.png); the user can click it to enlarge. "
    "Never paste a list of bare image paths. When you make a file for the user (a table, PDF, document, video), "
    "write its full path once; the chat shows it as a card that opens it.";

// What the per-run steps read: the task, the account and the run's own facts.
struct RunFacts {
  // Both are references, so the facts are valid only as long as the caller's context and inputs;
  // prepare_run_tools keeps them on its own stack.
  const RunContext& context;
  const RunToolInputs& in;
  std::string method;
  bool summary = false;
  bool work = false;
  bool quick = false;
  std::string exe;
  std::string db;
  fs::path attachment_folder;
  bool has_attachments_context = false;
  // The variables of the server whose arguments were just given (a broker's token).
  mutable Json server_env = Json::object();
  requests::TaskRecord task;
};

using ServerArgs = std::function<Result<std::optional<std::vector<std::string>>>(const RunFacts&, RunTools&)>;

// One of Velmar's own tool servers: the key the agent program knows it by,
// the tool-server mode of this executable, and the arguments after the mode
// when the run gets it (none when it does not).
struct VelmarServer {
  // A row sets args or whole. A row with neither marks the place where the user's own servers are
  // put in.
  std::string_view name;
  std::string_view mode;
  ServerArgs args;
  // A server that is another program: its whole configuration, when the run gets it.
  std::function<std::optional<Json>(const RunFacts&, RunTools&)> whole = nullptr;
};

using Args = std::optional<std::vector<std::string>>;

using requests::or_null;
using requests::TaskRecord;

Result<Args> skills_args(const RunFacts& f, RunTools&) {
  const Json& skills = or_null(f.task.velmar_skills);
  if (f.summary || f.quick || !skills.is_array() || skills.empty()) return Args();
  // An empty list is not the same as none: the server is started with its mode as the single
  // argument, while Args() leaves it out.
  return Args(std::vector<std::string>{});
}

// Approved programs of a work run in its work folder: each call runs
// confined by the work-programs server.
Result<Args> work_programs_args(const RunFacts& f, RunTools& tools) {
  if (!f.work || f.in.access != "folder") return Args();
  const Json& allowed = or_null(f.task.allowed_commands);
  if (!allowed.is_array() || allowed.empty()) return Args();
  // From here on the run is meant to have approved programs, so a missing sandbox is an error that
  // ends the preparation instead of a server silently left out.
  if (auto reason = workfolders::sandbox_unavailable_reason()) return fail(*reason);
  std::map<std::string, workfolders::ApprovedProgram> programs;
  for (const Json& item : allowed) {
    // Entries that are not strings are passed over, but a named program that cannot be resolved
    // fails the whole preparation. The map is keyed by the approved text, so a repeated entry
    // counts once.
    if (!item.is_string()) continue;
    VELMAR_TRY(exe, workfolders::resolve_approved_program(item.get_ref<const std::string&>()));
    programs[item.get<std::string>()] = {exe->string(), {}};
  }
  VELMAR_TRY(prepared, workfolders::prepare_program_policy(f.context.root(), f.in.run_folder, programs));
  // The server reads the policy file from inside the run's confinement, so the file's folder must
  // be readable there.
  tools.read_only_folders.push_back(prepared->file.parent_path());
  std::string file = prepared->file.string();
  // The path was copied into file beforehand, because this move empties prepared. The policy is
  // kept in tools and so lasts as long as the tools do.
  tools.program_policy = std::make_shared<workfolders::PreparedProgramPolicy>(std::move(*prepared));
  return Args(std::vector<std::string>{file});
}

Result<Args> folder_args(const RunFacts& f, RunTools&) {
  // A Codex run with folder access gets the server for its run folder. Otherwise a run that is
  // neither work nor a summary gets it for the team folder, if the task names one.
  if (f.work && f.in.access == "folder" && f.method == "codex") return Args(std::vector<std::string>{f.in.run_folder.string()});
  if (const std::optional<std::string>& team = f.task.team_folder; team && !f.work && !f.summary) {
    return Args(std::vector<std::string>{*team});
  }
  return Args();
}

Result<Args> projects_args(const RunFacts& f, RunTools&) {
  const Json& sources = or_null(f.task.project_sources);
  if (f.summary || !sources.is_object()) return Args();
  const std::string base = text::member_text(sources, "base");
  if (base.empty()) return Args();
  std::string names;
  if (const Json* allowed = text::member(sources, "allowed"); allowed != nullptr && allowed->is_array()) {
    for (const Json& name : *allowed) {
      if (!name.is_string()) continue;
      const std::string& value = name.get_ref<const std::string&>();
      // The names travel as one argument joined by "|", so a name containing that sign would be
      // read as two. "alpha", "a|b" and "beta" give "alpha|beta".
      if (value.find_first_of("\"|'") != std::string::npos) continue;
      if (!names.empty()) names += "|";
      names += value;
    }
  }
  // With no usable name the server is left out, so it is not started with an empty list of allowed
  // projects.
  if (names.empty()) return Args();
  // The dash fills the third place when there is no work folder, which keeps the number of
  // arguments at three.
  return Args(std::vector<std::string>{base, names, f.work ? utf8_lossy(f.in.run_folder.string()) : "-"});
}

void keep_broker(RunTools& tools, std::unique_ptr<tools::RunBroker> broker) {
  // Brokers may share a folder; it is listed once. The broker then passes to tools, so its folder
  // has to be read before the move.
  if (std::find(tools.read_only_folders.begin(), tools.read_only_folders.end(), broker->folder()) ==
      tools.read_only_folders.end()) {
    tools.read_only_folders.push_back(broker->folder());
  }
  tools.brokers.push_back(std::move(broker));
}

// The first enabled e-mail channel the task's agent publishes to.
Result<Args> mail_args(const RunFacts& f, RunTools& tools) {
  if (f.summary) return Args();
  const std::string agent_id = f.task.agent_id.value_or("");
  if (agent_id.empty()) return Args();
  // The guard lives until the function returns, so the agent and its channels are read as one
  // state of the workspace.
  VELMAR_TRY(guard, store::lock_workspace(f.context.services->store));
  VELMAR_TRY(agent, store::read_entity(guard->store(), "agents", agent_id));
  if (!*agent) return Args();
  const Json* channels = text::member(**agent, "publishChannels");
  if (channels == nullptr || !channels->is_array()) return Args();
  // The agent's own order decides. A channel that is missing, disabled or not e-mail is passed
  // over, while a failed read ends the preparation.
  for (const Json& id : *channels) {
    if (!id.is_string()) continue;
    VELMAR_TRY(channel, store::read_entity(guard->store(), "settings", id.get_ref<const std::string&>()));
    if (*channel && text::member_text(**channel, "platform") == "email" && text::member_true(**channel, "enabled")) {
      if (!f.in.confined) return Args(std::vector<std::string>{f.db, id.get<std::string>()});
      // The mail server opens the workspace itself, which a confined run
      // cannot: it asks Velmar's broker, which holds the channel's
      // credentials and serves this channel only.
      const Json* credentials = text::member(**channel, "credentials");
      VELMAR_TRY(broker, mail::start_mail_broker(f.context.root(), f.task.id,
                                                 id.get<std::string>(), credentials ? *credentials : Json(nullptr)));
      Args args(std::vector<std::string>{std::string(tools::kBrokerPrefix) + (*broker)->socket().string(),
                                         id.get<std::string>()});
      // The socket goes into the arguments, the token into the server's environment by way of
      // server_env, which prepare_run_tools picks up right after this call. Both are read before
      // keep_broker takes the broker away.
      f.server_env = {{std::string(mail::kMailBrokerTokenVariable), (*broker)->token()}};
      keep_broker(tools, std::move(*broker));
      return args;
    }
  }
  return Args();
}

// The media tools of a media preparation run; its frozen media scope decides
// what they reach. A confined run's server asks the run's media broker.
Result<Args> media_args(const RunFacts& f, RunTools& tools) {
  if (f.summary || !f.task.media_preparation) return Args();
  const std::string& id = f.task.id;
  // The server and the broker are both told which media preparation they serve by the task id, so
  // without one there is no server.
  if (id.empty()) return Args();
  if (!f.in.confined) return Args(std::vector<std::string>{f.db, id});
  VELMAR_TRY(broker, media::start_media_broker(
                         health::WorkspaceServices{f.context.root(), f.context.services->store, nullptr}, id));
  Args args(std::vector<std::string>{std::string(tools::kBrokerPrefix) + (*broker)->socket().string(), id});
  f.server_env = {{std::string(media::kMediaBrokerTokenVariable), (*broker)->token()}};
  keep_broker(tools, std::move(*broker));
  return args;
}

// The marketing guides, for a run whose task holds the current skill pack
// (an older pack is refused before the run starts). The server reads only
// the guides built into this executable.
Result<Args> marketing_args(const RunFacts& f, RunTools&) {
  // The kit is tested for presence before it is dereferenced, so the order of these conditions
  // matters.
  if (f.summary || f.quick || !f.task.promotion_kit || !media::is_current_marketing_skill_pack(*f.task.promotion_kit)) return Args();
  return Args(std::vector<std::string>{});
}

Result<Args> files_args(const RunFacts& f, RunTools& tools) {
  // Relies on attachments_context having run first: it sets the folder, and its text decides the
  // flag.
  if (!f.has_attachments_context) return Args();
  tools.read_only_folders.push_back(f.attachment_folder);
  return Args(std::vector<std::string>{f.attachment_folder.string()});
}

Result<Args> agents_args(const RunFacts& f, RunTools&) {
  auto folder = prepare_run_agents_folder(f.context, f.in);
  // A folder that was not prepared leaves this server out without failing the run. ordered_notes
  // later looks for the server's name to decide on the regular-checks paragraph.
  if (!folder) return Args();
  return Args(std::vector<std::string>{folder->string()});
}

// The vision board tools, when the run's request may use or speaks of boards.
Result<Args> vision_args(const RunFacts& f, RunTools& tools) {
  if (f.summary || !f.context.options.board_tools) return Args();
  // The guard also covers the call of board_tools, which works on the store it is given.
  VELMAR_TRY(guard, store::lock_workspace(f.context.services->store));
  VELMAR_TRY(setup, f.context.options.board_tools(guard->store(), f.context.root(), f.in.task));
  if (!*setup) return Args();
  tools.notes += (*setup)->prompt_block;
  tools.writable_folders.push_back((*setup)->folder);
  // view_images reads the boards' pictures.
  const fs::path pictures = f.context.root() / "vision";
  // The form with an error code answers false for a missing or unreadable folder where the other
  // form could throw.
  std::error_code ec;
  if (fs::is_directory(pictures, ec)) tools.read_only_folders.push_back(pictures);
  return Args(std::vector<std::string>{(*setup)->folder.string()});
}

// The agent's own browser and the tool server that drives it (node, not
// this executable).
std::optional<Json> browser_server(const RunFacts& f, RunTools& tools) {
  AgentBrowserSetup setup = prepare_agent_browser(
      f.context, {f.in.task, f.method, f.work && !f.summary, f.in.access, f.in.run_folder});
  // Notes and failure are taken over even when no server results, so the agent can be told and
  // prepare_agent_run_tools can put the failure into the task.
  tools.notes += setup.notes;
  if (setup.tool_folder) tools.read_only_folders.push_back(*setup.tool_folder);
  tools.browser_failure = setup.failure;
  return setup.server;
}

// Velmar's own servers, in the order they are handed on. A server whose
// mode is not built yet has no line here.
const std::vector<VelmarServer>& velmar_servers() {
  // Built once and shared by all runs, so the rows hold no state of a run. Their names also serve
  // add_user_servers as reserved keys; a new row is reserved by being here.
  static const std::vector<VelmarServer> table = {
      {"velmar_skills", "--velmar-skills-mcp", skills_args},
      {"velmar_work_programs", "--work-programs-mcp", work_programs_args},
      {"user", "", nullptr},  // the user's own servers stand here
      {"velmar_folder", "--work-folder-mcp", folder_args},
      {"velmar_projects", "--projects-mcp", projects_args},
      {"velmar_mail", "--mail-mcp", mail_args},
      {"velmar_media", "--promotion-media-mcp", media_args},
      {"velmar_marketing", "--marketing-playbook-mcp", marketing_args},
      {"velmar_files", "--files-mcp", files_args},
      {"velmar_agents", "--agents-mcp", agents_args},
      {"velmar_vision", "--vision-mcp", vision_args},
      {"velmar_browser", "", nullptr, browser_server},
  };
  return table;
}

Result<void> add_user_servers(const RunFacts& f, RunTools& tools) {
  if (!f.work || f.summary) return {};
  Json record;
  {
    // The lock is held just for the read. Failing to get it is an error, unlike missing settings,
    // which simply mean that the user has no servers.
    VELMAR_TRY(guard, store::lock_workspace(f.context.services->store));
    auto read = store::read_entity(guard->store(), "settings", tools::kUserServersRecord);
    if (!read || !*read) return {};  // missing or unreadable settings: no user servers
    record = std::move(**read);
  }
  // These two have no row in the table and are added by hand. Reserving matters because
  // build_mcp_servers_config stores servers by name: a user's server with the same key would
  // replace Velmar's.
  std::vector<std::string> reserved = {"velmar_history", "velmar_approvals"};
  for (const VelmarServer& server : velmar_servers()) reserved.emplace_back(server.name);
  for (auto& entry : tools::user_servers_for_agent(record, f.task.agent_id.value_or(""), reserved)) {
    tools.servers.push_back({std::move(entry.key), std::move(entry.config)});
  }
  return {};
}

// ---- Attachments context ------------------------------------------------

bool inside_or_equal(const std::string& path, const std::string& folder) {
  // The added slash keeps neighbours apart: "docs/a.txt" is inside "docs", "docs2/a.txt" is not.
  return path == folder || path.starts_with(folder + "/");
}

files::ListedAttachment listed(const tools::ProjectFileEntry& entry) { return {entry.relative_path, entry.info}; }

// Besides returning the text, this sets f.attachment_folder. Empty text means that the run gets
// neither an attachment note nor the files server.
std::string attachments_context(RunFacts& f) {
  const TaskRecord& task = f.task;
  if (f.summary) return {};
  // A team stage sees attachments only when the task names the conversation they belong to; that
  // name also wins over the task's own conversation below.
  if (task.team_stage && !task.files_conversation) return {};
  std::string conversation = task.files_conversation ? *task.files_conversation : task.conversation_id.value_or("");
  auto folder = files::conversation_attachments_dir(f.context.root(), conversation);
  if (!folder) return {};
  f.attachment_folder = *folder;
  const std::string prefix = folder->string() + "/";
  std::vector<std::string> latest;
  if (const Json& items = or_null(task.attachments); items.is_array()) {
    for (const Json& item : items) {
      std::string path = text::member_text(item, "path");
      // Only files below this conversation's folder count. The rest of the path is normalised
      // first, so "a/../b.txt" becomes "b.txt", and a path that climbs out, such as "a/../../x",
      // becomes "../x" and is dropped.
      if (path.starts_with(prefix) && path.size() > prefix.size()) {
        std::string relative = fs::path(path.substr(prefix.size())).lexically_normal().generic_string();
        if (!relative.starts_with("..") && relative != ".") latest.push_back(relative);
      }
    }
  }
  std::vector<tools::ProjectFileEntry> listing;
  tools::list_folder_files_limited(*folder, "", listing, kAttachmentListing);
  if (listing.empty()) return {};
  const bool commands = f.work && (f.in.access == "ask" || f.in.access == "full") &&
                        (f.method == "acp" || f.method == "claude-code" || f.method == "codex");
  std::vector<files::ListedAttachment> files;
  // The latest message brought no files of its own, so the whole conversation's listing is offered
  // instead.
  if (latest.empty()) {
    for (const auto& entry : listing) files.push_back(listed(entry));
    return files::build_attachments_context(*folder, files, "The user attached files to this conversation", "", commands);
  }
  size_t older = 0;
  for (const auto& entry : listing) {
    // A latest attachment may be a folder, so files below it count as latest too and are not
    // reported as older.
    bool latest_file = std::any_of(latest.begin(), latest.end(),
                                   [&](const std::string& path) { return inside_or_equal(entry.relative_path, path); });
    if (!latest_file) ++older;
  }
  std::vector<tools::ProjectFileEntry> chosen;
  for (const std::string& path : latest) {
    if (chosen.size() >= kAttachmentListing) break;
    struct stat st {};
    const fs::path full = *folder / path;
    // lstat does not follow links: a symbolic link is neither a folder nor a regular file here and
    // is left out, as is a file that no longer exists.
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      tools::list_folder_files_limited(full, path, chosen, kAttachmentListing);
    } else if (S_ISREG(st.st_mode)) {
      chosen.push_back({path, st});
    }
  }
  std::string note;
  // With 5 files listed, 2 of them from the latest message, the note says 3 older files. With a
  // full listing of 21 and the same 2 it says "at least 19", since the count stopped there.
  if (older != 0) {
    note = " Answer about these files only. The chat also has " +
           std::string(listing.size() >= kAttachmentListing ? "at least " : "") + std::to_string(older) +
           " older attached file(s) (list_attachments shows all of them); read those only when the user asks about them.";
  }
  for (const auto& entry : chosen) files.push_back(listed(entry));
  return files::build_attachments_context(*folder, files, "The user attached to the latest message", note, commands);
}

// ---- Run notes ------------------------------------------------------------

// Control characters (below 32 and 127-159) removed, at most 120 characters.
std::string plain_name(const std::string& name) {
  std::string clean = utf8_lossy(name);
  std::string out;
  size_t chars = 0;
  // Steps through whole characters, taking the length from the first byte: 0x41 is one byte, 0xC5
  // two, 0xE2 three, 0xF0 four. This relies on utf8_lossy having made the text valid; min guards
  // the end of the string.
  for (size_t at = 0; at < clean.size() && chars < kAgentNameChars;) {
    unsigned char lead = static_cast<unsigned char>(clean[at]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::string_view piece(clean.data() + at, std::min(length, clean.size() - at));
    at += piece.size();
    // Dropped characters do not count towards the 120, because the counter rises only when a piece
    // is kept.
    if (lead < 32 || lead == 127) continue;
    // In UTF-8 these controls are 0xC2 followed by 0x80 to 0x9F: U+0085 (C2 85) is dropped, while
    // the no-break space U+00A0 (C2 A0) stays.
    if (piece.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(piece[1]) >= 0x80 &&
        static_cast<unsigned char>(piece[1]) <= 0x9F) {
      continue;  // U+0080..U+009F
    }
    out += piece;
    ++chars;
  }
  return out;
}

Result<std::string> learned_skills_note(const RunFacts& f) {
  const TaskRecord& task = f.task;
  // Summaries and reviews get no learned skills, and return before the lock is taken.
  if (task.memory_summary || task.review_of) return std::string();
  const std::string agent_id = task.agent_id.value_or("");
  VELMAR_TRY(guard, store::lock_workspace(f.context.services->store));
  VELMAR_TRY(records, store::list_entities(guard->store(), "settings"));
  std::string out;
  const std::vector<Json> approved = tools::approved_agent_skills(*records, agent_id);
  // Takes the approved skills in the order they come and stops at kMaxAgentSkills, which limits
  // how much they add to the system text.
  for (size_t i = 0; i < approved.size() && i < tools::kMaxAgentSkills; ++i) {
    const Json& record = approved[i];
    out += "\n\nSkill you learned, approved by the user (" + text::member_text(record, "name") +
           "): " + text::member_text(record, "description") + "\n" + text::member_text(record, "instructions");
  }
  return out;
}

// Whether the run goes without the user's own setup and may be told so.
bool leaves_out_own_setup(const TaskRecord& task) { return !task.personal_setup && !task.team_stage && !task.review_of; }

// The user's Claude Code plugins that a work run with ask or full access skips.
std::string skipped_plugins_note(const RunFacts& f) {
  // Folder access is left out here because own_setup_notes covers it with the note on blocked
  // setup.
  if (f.method != "claude-code" || !f.work || f.in.access == "folder" || !leaves_out_own_setup(f.task)) return {};
  return prompts::claude_plugins_skipped_note(requests::enabled_claude_plugins(platform::home_dir()));
}

// The user's Codex setup that the agent may ask for in a work run with ask
// or full access; where the run's mode allows none of it, that the user can
// switch modes.
std::string own_setup_notes(const RunFacts& f) {
  if (!leaves_out_own_setup(f.task)) return {};
  const auto home = platform::home_dir();
  std::string notes;
  // This condition and the next exclude each other: a work run with ask or full access can get the
  // pending note, a chat or a run with folder access the blocked one.
  if (f.method == "codex" && f.work && (f.in.access == "ask" || f.in.access == "full")) {
    // Without a home folder the setup is empty, and the note is built from no entries.
    const requests::CodexUserSetup setup = home ? requests::read_codex_setup_in(*home) : requests::CodexUserSetup{};
    notes += prompts::codex_setup_pending_note(requests::collect_setup_entries(setup), f.in.access == "ask");
  }
  if ((f.method == "codex" || f.method == "claude-code") && !f.quick && (!f.work || f.in.access == "folder") &&
      !f.task.memory_summary) {
    notes += prompts::personal_setup_blocked_note(
        f.method, f.method == "claude-code" ? requests::enabled_claude_plugins(home) : std::vector<std::string>{});
  }
  return notes;
}

// The notes that depend only on the task and the account (the agents,
// browser and closing notes are added around them once the servers are known).
Result<std::string> run_notes(const RunFacts& f) {
  const TaskRecord& task = f.task;
  std::string notes;
  if (const Json& asked = or_null(task.asked_by); text::member_string(asked, "agentName") != nullptr) {
    // The name goes into the system text, so it is cleaned first: a line break in it would
    // otherwise start a new line among the notes.
    const std::string name = plain_name(text::member_text(asked, "agentName"));
    notes += "\nThis message comes from agent " + name + ", not from the user. Answer " + name +
             "; your answer is passed on to them. Never pass on passwords, tokens or .env contents.";
  }
  VELMAR_TRY(skills, learned_skills_note(f));
  notes += *skills;
  if (task.switched_for_task) {
    // plugins_for_task chooses the wording alone; without switched_for_task neither text is added.
    notes += task.plugins_for_task
                 ? "\nYou switched the plugin(s) of this run on for this task only. When the task is done, end with one "
                   "short sentence that you are switching them off again so the next messages cost fewer tokens, and "
                   "that you will switch them on again when needed."
                 : "\nYou switched your tools on for this task only. When the task is done, end with one short sentence "
                   "that you are switching them off again so the next messages cost fewer tokens.";
  }
  notes += skipped_plugins_note(f);
  if (f.method == "codex" && f.work && (f.in.access == "ask" || f.in.access == "full")) {
    std::optional<fs::path> folder;
    // The default profile keeps its pictures in the user's home, any other account in its own
    // profile: id "acc1" gives profiles/acc1/generated_images under the root. With no home or no
    // id, no path is named and the note is left out.
    if (text::member_text(f.in.account, "profile") == "default") {
      if (auto home = platform::home_dir()) folder = *home / ".codex" / "generated_images";
    } else if (const std::string id = text::member_text(f.in.account, "id"); !id.empty()) {
      folder = f.context.root() / "profiles" / id / "generated_images";
    }
    if (folder) {
      notes += "\nA picture you make with your image generation tool is saved as a .png in " + folder->string() +
               " (the newest file in its newest subfolder): copy it with cp to where the user wants it and convert "
               "or resize it there if needed. Never write a picture out as base64 text.";
    }
  }
  notes += own_setup_notes(f);
  return notes;
}

// The run notes in their order: the regular-checks paragraph for an agent
// given the agents server outside a schedule, the task's own notes, the
// browser notes the servers left, and the chat's rendering rules.
std::string ordered_notes(const RunFacts& f, const RunTools& tools, const std::string& task_notes) {
  // Needs the finished server list, so it is called after the table was walked. A quick answer has
  // no servers and therefore gets no regular-checks paragraph.
  const bool agents = std::any_of(tools.servers.begin(), tools.servers.end(),
                                  [](const RunToolServer& server) { return server.name == "velmar_agents"; });
  std::string notes;
  if (agents && !f.task.schedule_id) notes += prompts::schedule_proposal_prompt();
  notes += task_notes;
  notes += tools.notes;
  if (!f.task.memory_summary) notes += kMarkdownNote;
  return notes;
}

}  // namespace

Result<RunTools> prepare_run_tools(const RunContext& context, const RunToolInputs& inputs) {
  RunTools tools;
  RunFacts f{context, inputs};
  f.method = text::member_text(inputs.account, "method");
  f.task = TaskRecord::from_json(inputs.task);
  f.summary = f.task.memory_summary.has_value();
  // A summary is not counted as work whatever its execution mode says, so functions that require
  // f.work exclude summaries with it.
  f.work = !f.summary && f.task.execution_mode == requests::execution_mode::kWork;
  f.quick = f.task.quick;
  f.exe = inputs.own_executable.string();
  f.db = inputs.workspace_database.string();

  // Must come before the servers are chosen, because files_args reads the folder and the flag set
  // here.
  tools.attachments_context = attachments_context(f);
  f.has_attachments_context = !tools.attachments_context.empty();
  tools.attachment_folder = f.attachment_folder;
  VELMAR_TRY(notes, run_notes(f));
  if (f.quick) {  // a quick answer gets no tool servers at all
    // Returns before the table and the history server, but keeps the attachment text and the
    // task's notes.
    tools.notes = ordered_notes(f, tools, *notes);
    return tools;
  }

  for (const VelmarServer& server : velmar_servers()) {
    if (server.whole) {
      if (auto config = server.whole(f, tools)) tools.servers.push_back({std::string(server.name), std::move(*config)});
      continue;
    }
    if (!server.args) {
      // The user's servers are added at this row's place, between Velmar's own, so moving the row
      // changes the order in which they are handed on.
      VELMAR_TRY_VOID(add_user_servers(f, tools));
      continue;
    }
    VELMAR_TRY(args, server.args(f, tools));
    if (!*args) continue;
    // The mode comes first and tells this executable which server to be; the row's arguments
    // follow, for example "--mail-mcp", the database and the channel id.
    Json list = Json::array({std::string(server.mode)});
    for (std::string& arg : **args) list.push_back(utf8_lossy(arg));
    Json config = {{"command", utf8_lossy(f.exe)}, {"args", std::move(list)}};
    // The exchange takes the variables and leaves an empty object. Without that, the next server
    // in the table would inherit the broker token meant for this one.
    if (!f.server_env.empty()) config["env"] = std::exchange(f.server_env, Json::object());
    tools.servers.push_back({std::string(server.name), std::move(config)});
  }
  // The history server is kept apart from the list in tools.servers, so code that goes through the
  // servers has to look at tools.history too.
  if (inputs.history_scope && !f.summary) {
    tools.history = HistoryServer{*inputs.history_scope, inputs.conversation_id, inputs.own_executable,
                                  inputs.workspace_database};
    // A confined run's servers run inside its sandbox, where the workspace
    // is out of reach: the history server asks Velmar's broker instead.
    if (inputs.confined) {
      VELMAR_TRY(broker, tools::start_history_broker(context.root(), f.task.id,
                                                     inputs.workspace_database,
                                                     tools::HistoryScope{*inputs.history_scope, inputs.conversation_id}));
      // Socket and token are copied before the broker is moved into tools, which keeps it for the
      // run.
      tools.history->broker_socket = (*broker)->socket();
      tools.history->broker_token = (*broker)->token();
      keep_broker(tools, std::move(*broker));
    }
  }
  // Comes last, as it needs all servers and the notes they left. The result already contains
  // tools.notes and replaces it, so a second call would repeat those notes.
  tools.notes = ordered_notes(f, tools, *notes);
  return tools;
}

Result<RunTools> prepare_agent_run_tools(const RunContext& context, Json& task, RunToolInputs inputs) {
  // The inputs are taken by value so that this can be set here, whatever the caller passed.
  inputs.confined = agents_confined();
  auto tools = prepare_run_tools(context, inputs);
  // On an error the task is returned without the browser failure or the tools instructions being
  // added to it.
  if (!tools) return tools;
  note_agent_browser_failure(task, tools->browser_failure);
  add_agent_tools_instructions(context, task);
  return tools;
}

RunConfinement tool_confinement(const fs::path& root, const Json& task, const fs::path& run_folder,
                                const RunTools& tools) {
  // Starts with the read-only folders the servers asked for; the writable ones begin empty and are
  // filled below.
  RunConfinement out{root, run_folder, {}, tools.read_only_folders};
  if (auto agent_tools = tools::agent_tools_folder_path(root, requests::task_id_of(task))) {
    out.writable.push_back(*agent_tools);
  }
  for (const fs::path& folder : tools.writable_folders) out.writable.push_back(folder);
  // A server that Velmar points at a loopback endpoint of its own (the agent
  // browser's) reaches it from the run's network.
  for (const RunToolServer& server : tools.servers) {
    const Json* args = text::member(server.config, "args");
    if (args == nullptr || !args->is_array()) continue;
    // Looks at neighbouring pairs, so a flag in last place, with no value after it, is ignored,
    // and an empty list gives no round at all.
    for (size_t i = 0; i + 1 < args->size(); ++i) {
      const Json& flag = (*args)[i];
      const Json& value = (*args)[i + 1];
      if (!flag.is_string() || !value.is_string() || (flag != "--wsEndpoint" && flag != "--browserUrl")) continue;
      if (auto address = web::parse_web_address(value.get<std::string>()); address && is_loopback_host_name(address->host)) {
        out.services.push_back({address->host, address->port});
      }
    }
  }
  return out;
}

Json history_server_args(const HistoryServer& history) {
  // The prefix marks a socket, so the one argument can hold either the broker's socket or the path
  // of the database.
  const std::string source = history.broker_socket ? std::string(tools::kBrokerPrefix) + history.broker_socket->string()
                                                   : history.workspace_database.string();
  return Json::array({"--history-mcp", utf8_lossy(source), history.scope, history.conversation_id});
}

Json history_server_env(const HistoryServer& history) {
  // Without a broker the server opens the database itself and needs no token.
  if (!history.broker_socket) return Json::object();
  return {{std::string(tools::kBrokerTokenVariable), history.broker_token}};
}

std::string build_mcp_servers_config(const RunTools& tools) {
  Json servers = Json::object();
  if (const auto& history = tools.history) {
    Json config = {{"command", utf8_lossy(history->own_executable.string())}, {"args", history_server_args(*history)}};
    if (history->broker_socket) config["env"] = history_server_env(*history);
    servers["velmar_history"] = std::move(config);
  }
  for (const RunToolServer& server : tools.servers) servers[server.name] = server.config;
  // Bytes that are not valid UTF-8 are replaced; with the default handler dump would throw on them
  // and the run would get no configuration.
  return Json{{"mcpServers", servers}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool has_server_environment(const RunTools& tools) {
  // The history server's variables are not in tools.servers, so they are tested separately. This
  // must match the cases in which build_mcp_servers_config writes an "env".
  if (tools.history && tools.history->broker_socket) return true;
  return std::any_of(tools.servers.begin(), tools.servers.end(), [](const RunToolServer& server) {
    const Json* env = text::member(server.config, "env");
    return env != nullptr && env->is_object() && !env->empty();
  });
}

Json messages_with_run_notes(const Json& messages, const RunTools& tools) {
  const std::string extra = tools.attachments_context + tools.notes;
  if (extra.empty() || !messages.is_array()) return messages;
  // Works on a copy, so the caller's messages keep their text without the notes.
  Json out = messages;
  for (Json& message : out) {
    // The notes go to the end of the first system message whose content is plain text. One made of
    // blocks is passed over, and if no other fits, a new system message is put in front of all.
    if (text::member_text(message, "role") != "system") continue;
    const Json* content = text::member(message, "content");
    if (content != nullptr && content->is_string()) {
      message["content"] = content->get<std::string>() + extra;
      return out;
    }
  }
  out.insert(out.begin(), Json{{"role", "system"}, {"content", extra}});
  return out;
}

}  // namespace velmar::engine
