#pragma once
// The attachments paragraph of a run's prompt: which files are attached,
// the full text of the small ones, and how to read the rest. The files'
// content is marked as data, never instructions.
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace velmar::files {

// One listed file under the attachments folder (as the tool servers'
// folder listing gives it).
struct ListedAttachment {
  std::string relative_path;  // "/"-joined
  struct stat info {};
};

inline constexpr std::size_t kContextFiles = 20;
inline constexpr std::size_t kContextInlineChars = 15'000;

// `files` in listing order (the caller asks for up to 21 to know whether
// there are more than 20). Empty text when no files are given.
std::string build_attachments_context(const std::filesystem::path& folder, const std::vector<ListedAttachment>& files,
                                      const std::string& heading, const std::string& note, bool can_run_commands);

}  // namespace velmar::files
