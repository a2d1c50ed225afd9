#pragma once
// The self-describing export of one conversation, which the chat import
// reads back by its `velmarExportVersion` key. The caller holds the lock.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::store {

// {format "velmar-conversations", version 1, conversations [one entry]}:
// the entry keeps the header (`source`), the organisation record and every
// message with its source id and parent, in position order.
Result<nlohmann::json> export_conversation_document(WorkspaceStore& store, std::string_view conversation_id);

}  // namespace velmar::store
