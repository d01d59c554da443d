// Message dialogs of the pages, modal over the calling window. The answer is
// given when the user responds; the page's call waits for it.

#include <gtk/gtk.h>

#include "framework/services/args.h"
#include "framework/services/plugins.h"

namespace framework::plugins {
namespace {

// One per open dialog: on_response reads it, and the destroy notify given with the connection
// deletes it once the dialog's handlers are released.
struct Pending {
  Responder responder;
  bool answers_bool;
};

// Only Yes and OK count as agreement. Any other response, such as No, Cancel or closing the
// window, answers false for ask and confirm, and a message always answers null. Destroying the
// dialog afterwards also releases the connection that owns the Pending.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  const bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
  if (pending->answers_bool)
    pending->responder.resolve(yes);
  else
    pending->responder.resolve(nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// No kind, or any kind other than "warning" and "error", shows as information.
GtkMessageType message_type(const std::optional<std::string>& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

}  // namespace

Plugin dialog() {
  Plugin p;
  p.name = "dialog";
  p.command = [](App& app, Invocation& call) {
    const auto& c = call.command;
    if (c != "ask" && c != "confirm" && c != "message") return false;
    const std::string message = services::string_arg(call.args, "message");
    const auto kind = services::optional_string_arg(call.args, "kind");
    auto parent = app.get_window(call.window_label);
    // A given title wins. Otherwise the title is the calling window's, or the package name when
    // the call names no known window.
    const std::string title = services::optional_string_arg(call.args, "title")
                                  .value_or(parent ? parent->title() : app.context().package.name);

    // "ask" without a kind shows the question icon, but a given kind replaces it even for "ask".
    GtkMessageType type = c == "ask" && !kind ? GTK_MESSAGE_QUESTION : message_type(kind);
    GtkButtonsType buttons = c == "ask" ? GTK_BUTTONS_YES_NO : c == "confirm" ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
    GtkWidget* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent->native()) : nullptr, GTK_DIALOG_MODAL,
                                               type, buttons, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), c == "ask" ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    // Only "message" answers null. The other two commands answer with a boolean.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Pending{call.responder, c != "message"},
                          [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    // Returns at once, before any answer: the page's answer comes later from on_response, while
    // the main loop keeps running.
    return true;
  };
  return p;
}

}  // namespace framework::plugins
