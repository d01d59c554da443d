#pragma once
// How the C library's allocator holds memory the program has freed. A long
// recording makes many large, short-lived buffers (step images, their
// encoders' work areas) on several threads; by default glibc gives each
// thread an arena of its own and serves buffers of a few megabytes from
// them once one has been freed, so freed memory stays with the process.

namespace zembro_lib::utils::allocator {

// At start, before other threads: few arenas, shared by all threads. (A
// fixed mapping threshold would hand large buffers back at once, but maps
// and unmaps every encoder buffer, which slowed the press path under load.)
void tune_for_long_recordings();

// Hands back to the system what the allocator keeps free (after a recording).
void release_free_memory();

}  // namespace zembro_lib::utils::allocator
