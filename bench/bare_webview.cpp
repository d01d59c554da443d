// The yardstick of bench_startup: a bare GTK3 + WebKitGTK window with the
// library's defaults, loading a one-line page. Prints its start figures
// (proc_figures::start_line) once the page has loaded and a second has
// passed. Needs a display.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "proc_figures.h"

namespace {

proc_figures::StartFigures figures;
double cpu_at_load = 0;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || figures.loaded_ns) return;
  figures.loaded_ns = proc_figures::monotonic_ns();
  figures.libraries = proc_figures::loaded_libraries();
  cpu_at_load = proc_figures::tree_cpu_seconds(getpid());
  g_timeout_add(1000, [](gpointer) -> gboolean {
    figures.pss_kib = proc_figures::tree_pss_kib(getpid());
    figures.cpu_ms = (proc_figures::tree_cpu_seconds(getpid()) - cpu_at_load) * 1000.0;
    std::printf("%s\n", proc_figures::start_line(figures).c_str());
    std::fflush(stdout);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  figures.main_ns = proc_figures::monotonic_ns();
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Hello</p>", nullptr);
  gtk_widget_show_all(window);
  figures.window_ns = proc_figures::monotonic_ns();
  gtk_main();
  return 0;
}
