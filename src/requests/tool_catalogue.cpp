/*
 * Keeps a fixed table of tool names per server and lists the names for a requested set of servers.
 * collect_app_tool_names drives an AppToolNameWalker, which looks up each requested server in
 * kCatalogue and hands out one name per call until none is left. Names come in the order of the
 * request and, within a server, in table order; sorting is a separate step for the caller.
 */
#include "requests/tool_catalogue.h"

#include <algorithm>
#include <array>
#include <span>

namespace velmar::requests {
namespace {

// One server's row in the catalogue. Its views and span point at string literals and constexpr
// arrays, so a row owns nothing and stays valid for the whole program.
struct Family {
  std::string_view server;
  std::span<const std::string_view> tools;
  bool composed;  // names built from server and tool when listed
};

// A new name needs the count in the type raised as well. Too small a count does not compile, while
// too large a count leaves empty views at the end, which the walker would hand out as empty names.
constexpr std::array<std::string_view, 5> kProjects = {
    "mcp__velmar_projects__list_projects", "mcp__velmar_projects__list_files", "mcp__velmar_projects__read_file",
    "mcp__velmar_projects__search_files", "mcp__velmar_projects__copy_project"};
constexpr std::array<std::string_view, 7> kVision = {
    "mcp__velmar_vision__list_boards", "mcp__velmar_vision__read_board", "mcp__velmar_vision__view_images",
    "mcp__velmar_vision__search_photos", "mcp__velmar_vision__create_board", "mcp__velmar_vision__add_card",
    "mcp__velmar_vision__set_style"};
constexpr std::array<std::string_view, 4> kMail = {"mcp__velmar_mail__save_draft", "mcp__velmar_mail__list_mail",
                                                   "mcp__velmar_mail__read_mail", "mcp__velmar_mail__search_mail"};
constexpr std::array<std::string_view, 22> kMedia = {
    "mcp__velmar_media__list_media",        "mcp__velmar_media__view_media",     "mcp__velmar_media__prepare_media",
    "mcp__velmar_media__make_cover",        "mcp__velmar_media__make_backdrop",  "mcp__velmar_media__set_brand",
    "mcp__velmar_media__get_brand",         "mcp__velmar_media__check_post",     "mcp__velmar_media__get_insights",
    "mcp__velmar_media__audit_library",     "mcp__velmar_media__rename_media",   "mcp__velmar_media__clean_product_photo",
    "mcp__velmar_media__preview_post",      "mcp__velmar_media__repurpose_video", "mcp__velmar_media__set_rhythm",
    "mcp__velmar_media__get_rhythm",        "mcp__velmar_media__save_reference", "mcp__velmar_media__list_references",
    "mcp__velmar_media__make_newsletter",   "mcp__velmar_media__media_job",      "mcp__velmar_media__list_cloud_media",
    "mcp__velmar_media__import_cloud_media"};
constexpr std::array<std::string_view, 1> kMarketing = {"mcp__velmar_marketing__read_playbook"};
constexpr std::array<std::string_view, 2> kFiles = {"mcp__velmar_files__list_attachments",
                                                    "mcp__velmar_files__read_attachment"};
constexpr std::array<std::string_view, 14> kAgents = {
    "mcp__velmar_agents__list_agents",   "mcp__velmar_agents__ask_agent",          "mcp__velmar_agents__send_file",
    "mcp__velmar_agents__notify_user",   "mcp__velmar_agents__remember",           "mcp__velmar_agents__propose_card_update",
    "mcp__velmar_agents__propose_skill", "mcp__velmar_agents__calendar_events",    "mcp__velmar_agents__read_plans",
    "mcp__velmar_agents__show_steps",    "mcp__velmar_agents__save_plan",          "mcp__velmar_agents__read_todos",
    "mcp__velmar_agents__update_todo",   "mcp__velmar_agents__propose_schedule"};
constexpr std::array<std::string_view, 1> kSkills = {"mcp__velmar_skills__read_skill"};
constexpr std::array<std::string_view, 1> kWorkPrograms = {"mcp__velmar_work_programs__execute"};
// These are bare names, unlike the full ones above, so their catalogue rows set composed.
// list_files of velmar_folder becomes mcp__velmar_folder__list_files.
constexpr std::array<std::string_view, 3> kFolder = {"list_files", "read_file", "search_files"};
constexpr std::array<std::string_view, 10> kBrowser = {
    "navigate_page", "list_pages", "select_page", "wait_for", "take_snapshot", "take_screenshot",
    "list_network_requests", "get_network_request", "list_console_messages", "get_console_message"};

// The flag in each row must fit its array: true on full names would put the prefix in twice, false
// on bare names would leave it out.
constexpr std::array<Family, 11> kCatalogue = {{
    {"velmar_projects", kProjects, false},
    {"velmar_vision", kVision, false},
    {"velmar_mail", kMail, false},
    {"velmar_media", kMedia, false},
    {"velmar_marketing", kMarketing, false},
    {"velmar_files", kFiles, false},
    {"velmar_agents", kAgents, false},
    {"velmar_skills", kSkills, false},
    {"velmar_work_programs", kWorkPrograms, false},
    {"velmar_folder", kFolder, true},
    {"velmar_browser", kBrowser, true},
}};

// Compares the whole server name, letter case included. The result points into the static table
// and is null for an unknown server.
const Family* find_family(std::string_view server) {
  for (const Family& family : kCatalogue) {
    if (family.server == server) return &family;
  }
  return nullptr;
}

}  // namespace

// Keeps a reference to the list, not a copy, so the caller's vector must outlive the walker.
AppToolNameWalker::AppToolNameWalker(const std::vector<std::string>& families, bool leave_out_copying)
    : families_(families), leave_out_copying_(leave_out_copying) {}

// family_ and tool_ mark the next candidate and survive between calls, so each call goes on where
// the last one stopped.
std::optional<std::string> AppToolNameWalker::next_app_tool_name() {
  while (family_ < families_.size()) {
    const Family* family = find_family(families_[family_]);
    // An unknown server and a finished one are handled alike: move on and start again at tool 0.
    if (family == nullptr || tool_ >= family->tools.size()) {
      ++family_;
      tool_ = 0;
      continue;
    }
    // The index moves on before the filter below, otherwise a left-out name would be looked at
    // again forever.
    std::string_view tool = family->tools[tool_++];
    std::string name = family->composed ? "mcp__" + std::string(family->server) + "__" + std::string(tool) : std::string(tool);
    if (leave_out_copying_ && name.ends_with("copy_project")) continue;
    return name;
  }
  return std::nullopt;
}

// A server requested twice is walked twice, so its names appear twice.
std::vector<std::string> collect_app_tool_names(const std::vector<std::string>& families, bool leave_out_copying) {
  std::vector<std::string> names;
  AppToolNameWalker walker(families, leave_out_copying);
  while (auto name = walker.next_app_tool_name()) names.push_back(std::move(*name));
  return names;
}

void sort_tool_names(std::vector<std::string>& names) {
  // std::string compares through char_traits<char>::compare, which is an
  // unsigned byte comparison (memcmp semantics).
  std::sort(names.begin(), names.end());
}

}  // namespace velmar::requests
