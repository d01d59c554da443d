#include "utils/allocator.h"

#include <malloc.h>

namespace zembro_lib::utils::allocator {

void tune_for_long_recordings() {
  // A fixed threshold also stops glibc from raising it after each large
  // free, which is what lets frames come from (and stay in) the arenas.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_ARENA_MAX, 4);
}

void release_free_memory() { malloc_trim(0); }

}  // namespace zembro_lib::utils::allocator
