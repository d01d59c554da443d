// The webviews' guard with real pages in real windows: only the program's
// own pages load, web links the user follows go to the browser, no other
// frame reaches the core, the context menu keeps only editing entries, and
// developer extras are off unless asked for.

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/webview/reload_budget.h"
#include "support/command_output.h"
#include "support/http_receiver.h"
#include "support/wait.h"
#include "support/log_capture.h"
#include "support/page_driver.h"
#include "support/temp_home.h"

const framework::AssetTable& quorvel_test_assets();

namespace {

using test_support::PageDriver;

constexpr const char* kTitle = "Probe guard";
#ifdef NDEBUG
constexpr bool kReleaseBuild = true;
#else
constexpr bool kReleaseBuild = false;
#endif

framework::ApplicationContext test_context() {
  framework::ApplicationContext context;
  context.config.identifier = "quorvel-test";
  context.config.product_name = "Quorvel Test";
  context.config.version = "0.0.1";
  framework::WindowConfig c;
  c.label = "probe";
  c.title = kTitle;
  c.width = 320;
  c.height = 200;
  c.resizable = false;
  context.config.windows = {c};
  context.assets = &quorvel_test_assets();
  // Granted, so only the guard can keep a call from it.
  context.authority.grants["plugin:probe|forbidden"] = {framework::GrantEntry{true, {"probe"}, {}}};
  return context;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = test_support::kPatience) {
  return test_support::wait_until(condition, timeout);
}

// The addresses handed to the browser, and the calls that reached the probe service.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> opened;
  int forbidden_calls = 0;

  std::vector<std::string> opened_now() {
    std::lock_guard lock(mutex);
    return opened;
  }
};

int run_guarded(Seen& seen, const test_support::PageBody& body) {
  framework::Builder builder;
  builder.plugin(framework::Plugin{"probe", nullptr, [&seen](framework::App&, framework::Invocation& call) {
    std::lock_guard lock(seen.mutex);
    ++seen.forbidden_calls;
    call.responder.resolve(nullptr);
    return true;
  }});
  builder.on_web_link([&seen](const std::string& url) {
    std::lock_guard lock(seen.mutex);
    seen.opened.push_back(url);
  });
  return test_support::run_pages(builder, test_context(), body);
}

// A real click of `button` at (x, y) of the probe window's page.
void click(int x, int y, int button = 1) {
  const std::string command = "id=$(xdotool search --sync --onlyvisible --name '^" + std::string(kTitle) +
                              "$' | head -n 1) && xdotool windowactivate --sync \"$id\" mousemove --window \"$id\" " +
                              std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click " + std::to_string(button);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(WebviewGuard, NothingButOwnPagesLoadsAndNoOtherFrameReachesTheCore) {
  test_support::TempHome home;
  test_support::HttpReceiver web;
  const std::string site = "http://127.0.0.1:" + std::to_string(web.port());
  test_support::LogCapture log;
  Seen seen;
  ASSERT_EQ(run_guarded(seen, [&](framework::App& app, PageDriver& page) {
              // A release build, and neither variable set: no inspector.
              if (kReleaseBuild) {
                EXPECT_FALSE(app.get_window("probe")->has_devtools());
              }
              // A script's own navigation and a frame of someone else's page.
              page.run(app, "probe", "location.href = '" + site + "/moved';");
              page.run(app, "probe", "const f = document.createElement('iframe'); f.src = '" + site +
                                         "/framed'; document.body.append(f);");
              EXPECT_TRUE(wait_until([&] { return log.count_starting_with("refused a navigation of window probe") >= 2; }));
              EXPECT_EQ(page.run(app, "probe", "return location.href;"), "quorvel://localhost/");

              // A frame inside our page gets no bridge, and what it posts to
              // the core's handler itself is dropped before any dispatch.
              const auto frame_saw = page.run(app, "probe", R"JS(
                const f = document.createElement('iframe');
                f.srcdoc = '<p>inner</p>';
                await new Promise((resolve) => { f.onload = resolve; document.body.append(f); });
                const inner = f.contentWindow;
                const handler = inner.webkit.messageHandlers.quorvel;
                handler.postMessage(JSON.stringify({id: 1, cmd: 'plugin:probe|forbidden', args: {}, key: 'guessed'}));
                handler.postMessage(JSON.stringify({id: 2, cmd: 'plugin:probe|forbidden', args: {}}));
                return typeof inner.__QUORVEL__;)JS");
              EXPECT_EQ(frame_saw, "undefined");
              EXPECT_TRUE(wait_until([&] {
                return log.count_starting_with("ignoring a message to window probe that did not come from the main frame") == 1 &&
                       log.count_starting_with("ignoring a malformed message from window probe") == 1;
              }));
              // The page's own bridge still works.
              EXPECT_EQ(page.run(app, "probe", "return await __QUORVEL__.invoke('plugin:probe|forbidden', {});"), nullptr);
            }),
            0);
  EXPECT_EQ(seen.forbidden_calls, 1) << "only the page's own call may arrive";
  EXPECT_TRUE(web.requests().empty()) << web.requests().front().target;
  EXPECT_TRUE(seen.opened_now().empty());
}

TEST(WebviewGuard, WebLinksTheUserFollowsOpenInTheBrowser) {
  test_support::TempHome home;
  test_support::HttpReceiver web;
  const std::string site = "http://127.0.0.1:" + std::to_string(web.port());
  struct Case {
    const char* what;
    std::string element;  // covers the whole page
    std::string url;
  };
  const std::string cover = " style=\"position:fixed;inset:0;display:block;width:100%;height:100%\"";
  const std::vector<Case> cases = {
      {"a link", "<a href=\"" + site + "/link\"" + cover + ">link</a>", site + "/link"},
      {"target=_blank", "<a target=\"_blank\" href=\"" + site + "/blank\"" + cover + ">blank</a>", site + "/blank"},
      {"window.open", "<button onclick=\"window.open('" + site + "/opened')\"" + cover + ">open</button>",
       site + "/opened"},
  };
  Seen seen;
  ASSERT_EQ(run_guarded(seen, [&](framework::App& app, PageDriver& page) {
              for (const auto& c : cases) {
                page.run(app, "probe", "document.body.innerHTML = " + nlohmann::json(c.element).dump() + ";");
                click(160, 100);
                EXPECT_TRUE(wait_until([&] {
                  const auto opened = seen.opened_now();
                  return std::find(opened.begin(), opened.end(), c.url) != opened.end();
                })) << c.what;
                EXPECT_EQ(page.run(app, "probe", "return location.href;"), "quorvel://localhost/") << c.what;
              }
            }),
            0);
  EXPECT_EQ(seen.opened_now().size(), cases.size());
  EXPECT_TRUE(web.requests().empty());
}

// A window of the test's own that a link and a file can be dragged from.
struct DragSource {
  GtkWidget* window = nullptr;
  std::atomic<bool> ended{false};
  std::vector<std::string> uris;
};

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  const auto* source = static_cast<DragSource*>(user);
  std::vector<gchar*> uris;
  for (const auto& u : source->uris) uris.push_back(const_cast<gchar*>(u.c_str()));
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

TEST(WebviewGuard, DroppedLinksAndFilesNeverNavigate) {
  test_support::TempHome home;
  test_support::HttpReceiver web;
  const std::string site = "http://127.0.0.1:" + std::to_string(web.port());
  DragSource source;
  source.uris = {site + "/dropped", "file://" + (home.root() / "dropped.html").string()};
  test_support::LogCapture log;
  Seen seen;
  ASSERT_EQ(run_guarded(seen, [&](framework::App& app, PageDriver& page) {
              page.run(app, "probe", "document.body.innerHTML = '<p style=\"font-size:40px\">drop here</p>';");
              int sx = 0, sy = 0;
              app.run_on_main_sync([&] {
                source.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                gtk_window_set_title(GTK_WINDOW(source.window), "Drag source");
                gtk_window_set_default_size(GTK_WINDOW(source.window), 120, 80);
                GtkWidget* box = gtk_event_box_new();
                gtk_container_add(GTK_CONTAINER(source.window), box);
                gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
                gtk_drag_source_add_uri_targets(box);
                g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), &source);
                g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer ended) {
                                   static_cast<std::atomic<bool>*>(ended)->store(true);
                                 }),
                                 &source.ended);
                gtk_widget_show_all(source.window);
              });
              ASSERT_TRUE(wait_until([&] {
                bool mapped = false;
                app.run_on_main_sync([&] {
                  GdkWindow* gdk = gtk_widget_get_window(source.window);
                  mapped = gdk && gdk_window_is_viewable(gdk);
                  if (mapped) gdk_window_get_origin(gdk, &sx, &sy);
                });
                return mapped;
              }));
              // Where the window manager put it, once it stays there.
              int still = 0, last_x = -1, last_y = -1;
              ASSERT_TRUE(wait_until([&] {
                app.run_on_main_sync([&] { gdk_window_get_origin(gtk_widget_get_window(source.window), &sx, &sy); });
                still = sx == last_x && sy == last_y ? still + 1 : 0;
                last_x = sx, last_y = sy;
                return still >= 4;
              }));
              const auto target = app.get_window("probe")->inner_position();
              const int tx = static_cast<int>(target.x) + 160, ty = static_cast<int>(target.y) + 100;
              const std::string drag = "xdotool mousemove " + std::to_string(sx + 60) + " " + std::to_string(sy + 40) +
                                       " sleep 0.3 mousedown 1 sleep 0.2 mousemove_relative 15 15 sleep 0.2 mousemove " +
                                       std::to_string((sx + tx) / 2) + " " + std::to_string((sy + ty) / 2) +
                                       " sleep 0.2 mousemove " + std::to_string(tx) + " " + std::to_string(ty) +
                                       " sleep 0.2 mousemove_relative 5 5 sleep 0.3 mouseup 1";
              EXPECT_EQ(std::system(drag.c_str()), 0);
              EXPECT_TRUE(wait_until([&] { return source.ended.load(); })) << "the drag did not end";
              EXPECT_EQ(page.run(app, "probe", "return location.href;"), "quorvel://localhost/");
              // The view takes no drop at all: not even a navigation to refuse.
              EXPECT_EQ(log.count_starting_with("refused a navigation"), 0u);
              app.run_on_main_sync([&] { gtk_widget_destroy(source.window); });
            }),
            0);
  EXPECT_TRUE(web.requests().empty());
  EXPECT_TRUE(seen.opened_now().empty());
}

// The labels of the context menu on show, without mnemonics; empty while none is.
std::vector<std::string> shown_menu_labels() {
  std::vector<std::string> labels;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* at = toplevels; at; at = at->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
    if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next) {
      if (!GTK_IS_MENU_ITEM(i->data) || GTK_IS_SEPARATOR_MENU_ITEM(i->data)) continue;
      const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      std::string label = text ? text : "";
      label.erase(std::remove(label.begin(), label.end(), '_'), label.end());
      labels.push_back(label);
    }
    g_list_free(items);
  }
  g_list_free(toplevels);
  return labels;
}

TEST(WebviewGuard, TheContextMenuOffersEditingAndTheInspectorOnly) {
  test_support::TempHome home;
  setenv("QUORVEL_DEVTOOLS", "1", 1);
  Seen seen;
  std::vector<std::string> labels;
  ASSERT_EQ(run_guarded(seen, [&](framework::App& app, PageDriver& page) {
              EXPECT_TRUE(app.get_window("probe")->has_devtools());
              // A selected link in an editable field: WebKit would offer to
              // open, download and copy the link, go back, reload...
              page.run(app, "probe", R"JS(
                document.body.innerHTML = '<div contenteditable="true" style="position:fixed;inset:0;font-size:40px">' +
                  '<a href="http://127.0.0.1:1/x">a link to follow</a></div>';
                const range = document.createRange();
                range.selectNodeContents(document.querySelector('a'));
                getSelection().removeAllRanges();
                getSelection().addRange(range);)JS");
              click(60, 25, 3);
              EXPECT_TRUE(wait_until([&] {
                app.run_on_main_sync([&] { labels = shown_menu_labels(); });
                return !labels.empty();
              }));
              std::system("xdotool key Escape");
            }),
            0);
  std::sort(labels.begin(), labels.end());
  const std::vector<std::string> allowed = {"Copy", "Cut", "Inspect Element", "Paste", "Paste As Plain Text",
                                            "Select All"};
  for (const auto& label : labels)
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), label) != allowed.end()) << label;
  EXPECT_TRUE(std::find(labels.begin(), labels.end(), "Copy") != labels.end());
  EXPECT_TRUE(std::find(labels.begin(), labels.end(), "Inspect Element") != labels.end());
  EXPECT_TRUE(seen.opened_now().empty());
}

// The live web processes this test's windows run in (children of this
// process; one that was killed and not yet reaped is left out).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    std::istringstream fields(stat.substr(close + 4));  // after the state
    long parent = 0;
    if (!(fields >> parent) || parent != getpid()) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    const std::string command((std::istreambuf_iterator<char>(cmdline)), {});
    if (command.find("WebKitWebProcess") != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// The secondary text of the shown message dialog whose title text is `text`;
// empty while there is none.
std::string shown_dialog(const char* text) {
  std::string secondary;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* at = toplevels; at; at = at->next) {
    if (!GTK_IS_MESSAGE_DIALOG(at->data) || !gtk_widget_get_visible(GTK_WIDGET(at->data))) continue;
    gchar* primary = nullptr;
    gchar* more = nullptr;
    g_object_get(at->data, "text", &primary, "secondary-text", &more, nullptr);
    if (primary && std::string(primary) == text) secondary = more ? more : "";
    g_free(primary);
    g_free(more);
  }
  g_list_free(toplevels);
  return secondary;
}

// A page whose web process keeps dying is loaded again a few times, then
// given up: the user is told once, and the view is left without a page
// rather than starting web processes in a loop.
TEST(WebviewGuard, APageThatKeepsDyingIsGivenUpWithADialogAndLeftUnloaded) {
  test_support::TempHome home;
  test_support::LogCapture log;
  Seen seen;
  constexpr const char* kTold = "Quorvel's windows stopped working";
  const std::string reloaded = "The web process of window probe crashed or was killed; loading its page again";
  const std::string given_up = "The web process of window probe crashed or was killed again, " +
                               std::to_string(framework::ReloadBudget::kReloads + 1) + " times within " +
                               std::to_string(framework::ReloadBudget::kPeriod.count()) +
                               " s: its page is not loaded again";
  std::string told;
  bool loading = true, loaded = true;
  ASSERT_EQ(run_guarded(seen, [&](framework::App& app, PageDriver& page) {
              page.wait_loaded(app, "probe");
              // Killed once each new one has loaded the page (WebKit itself
              // aborts when one dies before it has said hello), until the
              // window gives up; a slow machine may let a reload fall out of
              // the budget's period.
              for (int kills = 0; told.empty() && kills < 4 * int(framework::ReloadBudget::kReloads); ++kills) {
                std::vector<pid_t> running;
                ASSERT_TRUE(wait_until([&] {
                  running = web_processes();
                  return !running.empty() && app.get_window("probe")->is_loaded();
                })) << "no web process with the page loaded";
                const std::size_t reloads = log.count_starting_with(reloaded);
                for (const pid_t pid : running) kill(pid, SIGKILL);
                ASSERT_TRUE(wait_until([&] {
                  app.run_on_main_sync([&] { told = shown_dialog(kTold); });
                  return !told.empty() || log.count_starting_with(reloaded) > reloads;
                })) << "the window neither loaded its page again nor gave up";
              }
              ASSERT_FALSE(told.empty()) << "the window never gave up";
              // The dialog comes in the same main-loop turn as the decision:
              // a reload would be under way by now.
              app.run_on_main_sync([&] {
                auto* window = static_cast<GtkWindow*>(app.get_window("probe")->native());
                loading = webkit_web_view_is_loading(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))));
                std::vector<GtkWidget*> dialogs;
                GList* toplevels = gtk_window_list_toplevels();
                for (GList* at = toplevels; at; at = at->next)
                  if (GTK_IS_MESSAGE_DIALOG(at->data)) dialogs.push_back(GTK_WIDGET(at->data));
                g_list_free(toplevels);
                for (GtkWidget* dialog : dialogs) gtk_widget_destroy(dialog);
              });
              loaded = app.get_window("probe")->is_loaded();
            }),
            0);
  EXPECT_GE(log.count_starting_with(reloaded), framework::ReloadBudget::kReloads);
  EXPECT_EQ(log.count_starting_with(given_up), 1u);
  EXPECT_NE(told.find("not started again"), std::string::npos) << told;
  EXPECT_FALSE(loading) << "the page was loaded again after the window gave up";
  EXPECT_FALSE(loaded);
}

}  // namespace
