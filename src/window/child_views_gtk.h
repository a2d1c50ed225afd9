#pragma once
// The browser pane's child web views over GTK 3 + WebKitGTK: each view sits
// in a GtkFixed layer above the main web view, has a fresh user content
// manager (no script message handler: no bridge) and the web context of its
// agent's profile folder (one website data manager per profile).
#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/child_views.h"

namespace velmar::gtk {

// `layer` is the GtkFixed overlaid on the main window's content; `main_view`
// gets the focus back when a pane hides.
std::shared_ptr<platform::ChildViews> make_child_views(GtkWidget* layer, WebKitWebView* main_view);

// Wraps the main web view in an overlay with a pass-through GtkFixed layer
// for child views; answers the overlay (to add to the window) and the layer.
GtkWidget* wrap_with_child_layer(GtkWidget* main_view, GtkWidget** layer);

}  // namespace velmar::gtk
