// A process-wide allocator that can fail one allocation: the N-th after it is
// armed. It serves operator new (every form), cJSON (through its hooks) and
// libcurl (through curl_global_init_mem), so that no allocation of the
// library escapes the count.
#pragma once

#include <cstdint>

namespace kiv::test {

// Installs the hooks of cJSON and libcurl; before net_kiv_sdk_init.
void install_failing_allocator();
// Starts counting; allocation number `fail_at` (1-based) fails, 0 fails none.
void arm_allocator(uint64_t fail_at);
// Stops counting; the allocations counted while armed.
uint64_t disarm_allocator();
// Whether the armed allocation has failed.
bool allocation_failed();

}  // namespace kiv::test
