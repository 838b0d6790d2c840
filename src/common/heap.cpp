#include "common/heap.hpp"

#include <malloc.h>

namespace tobrel::heap {

// Blocks from 32 MiB up (the highest glibc's rising threshold reaches: smaller buffers reused
// over and over stay in the heap as before) are mapped apart; a free top of 8 MiB is trimmed.
void keep_thresholds_fixed() {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace tobrel::heap
