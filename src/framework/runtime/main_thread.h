#pragma once
// Hands work to the GTK main loop. Everything that touches GTK or WebKit goes
// through here; nothing else in the framework needs to know which thread it
// is on.

#include <functional>

namespace framework::main_thread {

void mark_current();  // the calling thread becomes the main thread
bool is_current();
void post(std::function<void()> work);  // queued in order, never run inline
void post_after(int milliseconds, std::function<void()> work);  // queued once that time has passed
void run_sync(const std::function<void()>& work);  // inline on the main thread, else waits

}  // namespace framework::main_thread
