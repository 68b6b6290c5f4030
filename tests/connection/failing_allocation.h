// An allocator that fails on request: the test program's operator new is
// replaced so that one chosen allocation throws std::bad_alloc, as it would
// when memory runs out.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace kiv::test {

// The next allocation of at least `min_bytes` made on `thread` fails; later
// ones succeed again.
void fail_next_allocation(pthread_t thread, size_t min_bytes);
// How many allocations were made to fail so far.
size_t failed_allocations();

}  // namespace kiv::test
