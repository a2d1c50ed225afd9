#pragma once

namespace velmar::app {
class Dispatcher;

// `environment_action`: the review and binding of an official agent
// program's skill packages (preview, apply, reuse, disable).
void register_skills_commands(Dispatcher& d);

}  // namespace velmar::app
