/*
 * Puts text on and reads text from the GTK clipboard, each call run on the main thread through
 * run_sync, which blocks the caller until it is done. The pages reach only write_text, through the
 * "clipboard-manager" plugin.
 */
#include "framework/services/clipboard.h"

#include <gtk/gtk.h>

#include "framework/runtime/main_thread.h"
#include "framework/services/args.h"
#include "framework/services/plugins.h"

namespace framework::services::clipboard {

void write_text(const std::string& text) {
  main_thread::run_sync([&] {
    GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The length is passed explicitly, so the text need not end in a null. `text` is captured by
    // reference, which holds because run_sync waits.
    gtk_clipboard_set_text(board, text.data(), static_cast<gint>(text.size()));
    // Offered to a clipboard manager, so the text outlives the program.
    gtk_clipboard_set_can_store(board, nullptr, 0);
  });
}

std::optional<std::string> read_text() {
  std::optional<std::string> out;
  main_thread::run_sync([&] {
    // gtk_clipboard_wait_for_text waits on the main thread for the owner's answer; null means no
    // text, which leaves out empty.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (text) out = text;
    // g_free accepts null, so it runs whether or not text was found.
    g_free(text);
  });
  return out;
}

}  // namespace framework::services::clipboard

namespace framework::plugins {

Plugin clipboard() {
  Plugin p;
  p.name = "clipboard-manager";
  p.command = [](App&, Invocation& call) {
    if (call.command != "write_text") return false;
    // A missing or non-string text throws invalid_argument out of this handler before anything is
    // written.
    services::clipboard::write_text(services::string_arg(call.args, "text"));
    call.responder.resolve(nullptr);
    return true;
  };
  return p;
}

}  // namespace framework::plugins
