// The yardstick of bench_startup: a bare GTK3 + WebKitGTK window with the
// library's defaults, loading a one-line page. Prints "<ms to load-finished>
// <PSS KiB of the tree a second later> <CPU ms of the tree in that second>".
// Needs a display.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "proc_figures.h"

namespace {

double loaded_ms = -1, cpu_at_load = 0;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || loaded_ms >= 0) return;
  loaded_ms = proc_figures::process_age_ms();
  cpu_at_load = proc_figures::tree_cpu_seconds(getpid());
  g_timeout_add(1000, [](gpointer) -> gboolean {
    std::printf("%.0f %ld %.0f\n", loaded_ms, proc_figures::tree_pss_kib(getpid()),
                (proc_figures::tree_cpu_seconds(getpid()) - cpu_at_load) * 1000.0);
    std::fflush(stdout);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Hello</p>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
