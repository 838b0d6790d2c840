#include "common/heap.hpp"

#include <malloc.h>

namespace tobrel::heap {

void keep_thresholds_fixed() {
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace tobrel::heap
