#pragma once
// The app lock's check through polkit: the actions com.velmar.app.unlock and
// com.velmar.app.switch-on-lock (installed from com.velmar.app.policy into
// /usr/share/polkit-1/actions) require the user's own authentication; `pkcheck` asks polkitd about this
// process, and with user interaction allowed the session's authentication
// agent shows the password dialog.
#include <memory>
#include <string>
#include <string_view>

#include "app/lock/authenticator.h"

namespace velmar::app::lock {

inline constexpr std::string_view kUnlockAction = "com.velmar.app.unlock";
inline constexpr std::string_view kSwitchOnAction = "com.velmar.app.switch-on-lock";

// `pkcheck` is the program run (a path or a name on PATH).
std::shared_ptr<Authenticator> polkit_authenticator(std::string pkcheck = "pkcheck");

}  // namespace velmar::app::lock
