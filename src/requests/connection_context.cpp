/*
 * Repackages what mail::collect_connection_context gathers for request preparation: its text
 * becomes the block's text and its grants become the block's bindings.
 */
#include "requests/connection_context.h"

#include "mail/connections.h"

namespace velmar::requests {

Result<ContextBlock> collect_connection_context_block(store::WorkspaceStore& store, const Json& account,
                                                      std::string_view agent_id, std::string_view project_id) {
  VELMAR_TRY(context, mail::collect_connection_context(store, account, agent_id, project_id));
  return ContextBlock{std::move(context->text), std::move(context->grants)};
}

}  // namespace velmar::requests
