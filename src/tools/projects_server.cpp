/*
 * Builds the tool servers for project folders and for an agent's own work folder, and runs them.
 * Each spec pairs a tool list with a dispatcher that picks a tool function by name and turns its
 * Result into a tool answer. The work-folder spec starts as the projects spec, then replaces both
 * the list and the dispatcher, filling in the one project itself. The dispatchers hold their own
 * copy of the scope, so a spec can outlive the scope it was built from. A name that a dispatcher
 * doesn't know gives nullopt rather than an error text.
 */
#include "tools/projects_server.h"

#include "base/text.h"
#include "tools/project_copy.h"
#include "tools/project_tools.h"

namespace velmar::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kReadSize = 65'537;

// The schema is closed: it admits no property beyond those given. An empty `required` leaves the
// key out altogether, as for list_projects, while {"project"} becomes "required": ["project"].
json object_schema(json properties, std::vector<std::string> required) {
  json schema = {{"additionalProperties", false}, {"properties", std::move(properties)}, {"type", "object"}};
  if (!required.empty()) schema["required"] = required;
  return schema;
}

json project_property() { return json{{"description", "Folder name from list_projects"}, {"type", "string"}}; }
json text_property() { return json{{"type", "string"}}; }
json offset_property() { return json{{"minimum", 0}, {"type", "integer"}}; }

std::vector<McpToolDefinition> projects_tools(bool with_copy) {
  std::vector<McpToolDefinition> tools = {
      {"list_projects",
       "List the user's project folders opened to agents, with file counts, the newest change and README start. "
       "Use it to find which folder holds the current version of a product.",
       object_schema(json::object(), {}), read_only_annotations()},
      {"list_files",
       "List files of a project folder (or a subfolder) with size and last change. Dependency and build folders "
       "are left out.",
       object_schema({{"project", project_property()},
                      {"path", {{"description", "Subfolder inside the project, optional"}, {"type", "string"}}}},
                     {"project"}),
       read_only_annotations()},
      {"read_file", "Read a text file of a project folder.",
       object_schema({{"project", project_property()}, {"path", text_property()}, {"offset", offset_property()}},
                     {"project", "path"}),
       read_only_annotations()},
      {"search_files", "Find files of a project folder whose name or content contains the text.",
       object_schema({{"project", project_property()}, {"query", text_property()}}, {"project", "query"}),
       read_only_annotations()},
  };
  // This is the one tool here that writes, so it can't use read_only_annotations(): it is marked
  // as not read-only, yet not destructive. It is offered only when the scope has a target work
  // folder.
  if (with_copy) {
    tools.push_back({"copy_project",
                     "Copy a project folder into your own work folder to continue the work there. The original is "
                     "never changed. Files already in your work folder are kept; dependency and build folders are "
                     "not copied.",
                     object_schema({{"project", project_property()}}, {"project"}),
                     json{{"destructiveHint", false}, {"openWorldHint", false}, {"readOnlyHint", false}}});
  }
  return tools;
}

// A failed tool still gives an answer: its message goes out as text with the error flag set, so
// the calling side can read the reason.
McpToolResult from_result(const Result<std::string>& result) {
  if (result) return McpToolResult::text(*result, false);
  return McpToolResult::text(result.error().message, true);
}

}  // namespace

McpServerSpec projects_server_spec(const ProjectToolScope& scope) {
  McpServerSpec spec;
  spec.name = "velmar-projects";
  spec.version = "1.0.0";
  // Only the yes or no is captured, so the list is settled when the spec is built.
  spec.tools = [with_copy = scope.target_work_folder.has_value()] { return projects_tools(with_copy); };
  spec.call = [scope](const std::string& name, const json& arguments) -> std::optional<McpToolResult> {
    if (name == "list_projects") return McpToolResult::text(list_projects_tool(scope), false);
    if (name == "list_files") return from_result(list_files_tool(scope, arguments));
    if (name == "read_file") return from_result(read_file_tool(scope, arguments));
    if (name == "search_files") return from_result(search_files_tool(scope, arguments));
    // Answered even when not listed: it then explains that a work mode is needed.
    if (name == "copy_project") return from_result(copy_project_tool(scope, arguments));
    return std::nullopt;
  };
  return spec;
}


Result<void> run_projects_mcp_server(const ProjectToolScope& scope) {
  return run_mcp_server(projects_server_spec(scope), McpLoopLimits{kReadSize, std::nullopt});
}

Result<ProjectToolScope> work_folder_scope(const fs::path& work_folder) {
  auto canonical = canonicalize(work_folder);
  if (!canonical) return fail("The work folder is unavailable");
  std::string name = canonical->filename().native();
  // The last path component becomes the project's name, so the path must have a usable one: "/"
  // has an empty filename and is refused. The name must also be valid UTF-8 without "|" before it
  // is handed on as text.
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name) || name.find('|') != std::string::npos) {
    return fail("The work folder is unavailable");
  }
  // For /data/runs/a7 the base is /data/runs and the only project name is a7.
  return parse_project_tool_scope(canonical->parent_path().native(), name, "-");
}

McpServerSpec work_folder_server_spec(const ProjectToolScope& scope) {
  McpServerSpec spec = projects_server_spec(scope);
  // The two assignments below replace everything the projects spec offers, so list_projects and
  // copy_project are neither listed nor answered here; the server's name and version stay.
  spec.tools = [] {
    return std::vector<McpToolDefinition>{
        {"list_files", "List the files of your work folder (or a subfolder of it) with size and last change.",
         object_schema({{"path", {{"description", "Subfolder, optional"}, {"type", "string"}}}}, {}),
         read_only_annotations()},
        {"read_file", "Read a text file of your work folder. Change files with your own editing tool.",
         object_schema({{"path", text_property()}, {"offset", offset_property()}}, {"path"}), read_only_annotations()},
        {"search_files", "Find files of your work folder whose name or content contains the text.",
         object_schema({{"query", text_property()}}, {"query"}), read_only_annotations()},
    };
  };
  spec.call = [scope](const std::string& name, const json& arguments) -> std::optional<McpToolResult> {
    // The arguments are const and may not be an object, so a copy is made, or an empty object
    // taken, before the project is added.
    json args = arguments.is_object() ? arguments : json::object();
    // Set after the copy, so a "project" sent by the client is overwritten. front() needs a scope
    // with at least one allowed name, as work_folder_scope asks for.
    args["project"] = scope.allowed_project_names.front();
    if (name == "list_files") return from_result(list_files_tool(scope, args));
    if (name == "read_file") return from_result(read_file_tool(scope, args));
    if (name == "search_files") return from_result(search_files_tool(scope, args));
    return std::nullopt;
  };
  return spec;
}

Result<void> run_work_folder_mcp_server(const fs::path& work_folder) {
  VELMAR_TRY(scope, work_folder_scope(work_folder));
  return run_mcp_server(work_folder_server_spec(*scope), McpLoopLimits{kReadSize, std::nullopt});
}

}  // namespace velmar::tools
