/*
 * Moves work onto the GLib main loop. post and post_after put each std::function on the heap and
 * hand it to a GLib source, which runs it once and then frees it through destroy. mark_current
 * must first be called on the loop's thread. Until then is_current is false everywhere, and
 * run_sync called on the loop would post to itself and wait forever.
 */
#include "framework/runtime/main_thread.h"

#include <atomic>
#include <exception>
#include <future>
#include <thread>

#include <glib.h>

namespace framework::main_thread {
namespace {

std::atomic<std::thread::id> main_id{};

gboolean run_once(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  (*work)();
  // Returning G_SOURCE_REMOVE makes the work run once; GLib then calls destroy, which deletes the
  // function.
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_current() { main_id = std::this_thread::get_id(); }

bool is_current() { return main_id.load() == std::this_thread::get_id(); }

void post(std::function<void()> work) {
  // The default priority keeps posted work in the order it was posted.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), destroy);
}

void post_after(int milliseconds, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds), run_once,
                     new std::function<void()>(std::move(work)), destroy);
}

void run_sync(const std::function<void()>& work) {
  if (is_current()) {
    work();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference works because run_sync blocks on the future until this lambda has
  // finished.
  post([&] {
    try {
      work();
      done.set_value();
    } catch (...) {
      // An exception from work is carried across and rethrown by get() in the waiting thread.
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

}  // namespace framework::main_thread
