/*
 * Routes the program's operator new through malloc, with a one-shot trap in front that makes a
 * matching allocation return null. Arming stores the thread and the size, then raises a flag; the
 * first allocation that fits lowers it and is counted. Every replaced delete uses free to match.
 */
#include "failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace kiv::test {

namespace {

std::atomic<bool> armed{false};
// Thread and size are plain variables: they are written before the release store to armed and read
// after the acquire load that sees it.
pthread_t target_thread;
size_t target_min_bytes = 0;
std::atomic<size_t> failures{0};

// True when this allocation is the one to fail; disarms.
bool should_fail(size_t bytes)
{
    if (!armed.load(std::memory_order_acquire)) return false;
    // An allocation that is too small or on another thread leaves the trap armed.
    if (bytes < target_min_bytes || !pthread_equal(pthread_self(), target_thread)) return false;
    bool expected = true;
    // Disarmed before the failure is reported, so code that handles it can allocate again.
    if (!armed.compare_exchange_strong(expected, false)) return false;
    failures.fetch_add(1);
    return true;
}

void* allocate(size_t bytes) noexcept
{
    if (should_fail(bytes)) return nullptr;
    // malloc(0) may return null, which would look like a failure, so an empty request takes one
    // byte.
    return std::malloc(bytes ? bytes : 1);
}

}  // namespace

void fail_next_allocation(pthread_t thread, size_t min_bytes)
{
    target_thread = thread;
    target_min_bytes = min_bytes;
    armed.store(true, std::memory_order_release);
}

size_t failed_allocations() { return failures.load(); }

}  // namespace kiv::test

void* operator new(size_t bytes)
{
    void* memory = kiv::test::allocate(bytes);
    // Real exhaustion ends here too, but does not raise the failure count.
    if (!memory) throw std::bad_alloc();
    return memory;
}

void* operator new[](size_t bytes) { return operator new(bytes); }
// The nothrow forms hand the null to their caller, and such a failure uses up the trap as well.
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return kiv::test::allocate(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return kiv::test::allocate(bytes); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
