/*
 * Carries out the header's allocator settings through glibc's mallopt and malloc_trim.
 */
#include "utils/allocator.h"

#include <malloc.h>

namespace zembro_lib::utils::allocator {

void tune_for_long_recordings() {
  mallopt(M_ARENA_MAX, 4);
}

void release_free_memory() { malloc_trim(0); }

}  // namespace zembro_lib::utils::allocator
