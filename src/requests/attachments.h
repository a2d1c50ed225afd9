#pragma once
// Attachment preparation: pictures are copied (as JPEG where they decode)
// for the run, other files stored with the conversation, media imported for
// a marketing agent; then the request waits for approval or has failed.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/services.h"

namespace velmar::requests {

inline constexpr size_t kMaxPictures = 20;
inline constexpr uintmax_t kMaxPictureBytes = 104'857'600;
inline constexpr uintmax_t kMaxPictureCopiesBytes = 20'971'520;

// True for png, jpg, jpeg, webp and gif (letter case ignored).
bool has_picture_extension(const std::filesystem::path& path);

// The prepared list: {name, path} per picture copy, then the entries of the
// other files as the attachment store returns them. The pictures are stored
// with the chat too, outside the list; `chat_copies`, when given, receives
// every copy stored with the chat. A failure leaves none of those behind.
Result<Json> copy_image_attachments(const RequestNeighbours& neighbours, const std::filesystem::path& root,
                                    std::string_view task_id, std::string_view conversation_id,
                                    const std::vector<std::filesystem::path>& paths,
                                    std::vector<std::filesystem::path>* chat_copies = nullptr);

// Removes the given copies and nothing else: each is a fresh copy under a
// free name, never a file that was there before. Paths outside
// <root>/attachments are left alone.
void remove_attachment_copies(const std::filesystem::path& root, const std::vector<std::filesystem::path>& copies);

// Writes task and approval, then one task event with the task's status.
Result<void> save_request_with_event(store::WorkspaceStore& store, const Json& task, const Json& approval,
                                     std::string_view task_id);

// Copies the files without the lock, then writes the outcome in
// `attachment_ready`. An empty list returns the record unchanged.
Result<Json> prepare_request_attachments(const RequestServices& services, Json task,
                                         const std::vector<std::filesystem::path>& paths);

}  // namespace velmar::requests
