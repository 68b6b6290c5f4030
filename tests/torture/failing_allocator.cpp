/*
 * Replaces the program's operator new and delete and supplies allocation hooks for cJSON and
 * libcurl, so that one chosen allocation can be made to fail. The replacements and hooks ask
 * may_allocate() first, which numbers requests from all threads through shared atomics while
 * armed. On a match it records the failure and prints a stack trace, and the caller then reports
 * failure in its own way, by a null pointer or by bad_alloc. The hooks go in once, before arming;
 * disarming returns the count.
 */
#include "failing_allocator.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kiv::test {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_fail_at{0};
std::atomic<bool> g_failed{false};

// Counts one allocation; false when it is the one to fail.
bool may_allocate()
{
    if (!g_armed.load(std::memory_order_relaxed)) return true;
    // fetch_add returns the old value, so numbers start at 1. With g_fail_at 3, requests 1 and 2
    // pass, 3 fails and 4 passes again; 0 matches no request.
    const uint64_t number = g_count.fetch_add(1) + 1;
    if (number != g_fail_at.load()) return true;
    g_failed.store(true);
    // Where it failed, for the report of a session that went wrong.
    void* frames[32];
    const int depth = backtrace(frames, 32);
    static const char kTitle[] = "the failed allocation:\n";
    ::write(STDERR_FILENO, kTitle, sizeof kTitle - 1);
    // Writes straight to the descriptor; backtrace_symbols would allocate its result with malloc.
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    return false;
}

void* counted_malloc(size_t size) { return may_allocate() ? std::malloc(size) : nullptr; }
void* counted_calloc(size_t count, size_t size) { return may_allocate() ? std::calloc(count, size) : nullptr; }
// On a refused realloc the old block stays valid and still belongs to the caller.
void* counted_realloc(void* block, size_t size) { return may_allocate() ? std::realloc(block, size) : nullptr; }

char* counted_strdup(const char* text)
{
    if (!may_allocate()) return nullptr;
    return ::strdup(text);
}

void* checked_new(size_t size)
{
    if (!may_allocate()) throw std::bad_alloc();
    // A zero size becomes 1 because malloc(0) may return null, which operator new must not.
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

void* nothrow_new(size_t size) noexcept
{
    if (!may_allocate()) return nullptr;
    return std::malloc(size ? size : 1);
}

void* aligned_new(size_t size, std::align_val_t alignment)
{
    if (!may_allocate()) throw std::bad_alloc();
    void* block = nullptr;
    // posix_memalign takes no alignment below the pointer size, so 4 becomes 8 on a 64-bit system.
    const size_t align =
        static_cast<size_t>(alignment) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(alignment);
    if (posix_memalign(&block, align, size ? size : 1) != 0) throw std::bad_alloc();
    return block;
}

}  // namespace

void install_failing_allocator()
{
    // The hooks struct may be local because cJSON copies its pointers. With a malloc hook of our
    // own, cJSON does not use realloc.
    cJSON_Hooks hooks{counted_malloc, std::free};
    cJSON_InitHooks(&hooks);
    curl_global_init_mem(CURL_GLOBAL_ALL, counted_malloc, std::free, counted_realloc, counted_strdup, counted_calloc);
}

void arm_allocator(uint64_t fail_at)
{
    g_count.store(0);
    g_fail_at.store(fail_at);
    g_failed.store(false);
    // Armed last, so that no request is counted against an old number or target.
    g_armed.store(true);
}

uint64_t disarm_allocator()
{
    g_armed.store(false);
    return g_count.load();
}

bool allocation_failed() { return g_failed.load(); }

}  // namespace kiv::test

using kiv::test::aligned_new;
using kiv::test::checked_new;
using kiv::test::nothrow_new;

void* operator new(size_t size) { return checked_new(size); }
void* operator new[](size_t size) { return checked_new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return nothrow_new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return nothrow_new(size); }
void* operator new(size_t size, std::align_val_t alignment) { return aligned_new(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return aligned_new(size, alignment); }
// Plain free fits all the forms, since the blocks come from malloc or posix_memalign.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { std::free(block); }
