// SPDX-License-Identifier: Apache-2.0
#include "bench/latency/allocation_count.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KRELT_BENCH_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRELT_BENCH_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef KRELT_BENCH_COUNTS_ALLOCATIONS
#define KRELT_BENCH_COUNTS_ALLOCATIONS 1
#endif

namespace {

// A plain integer in the executable's static TLS: counting allocates nothing.
thread_local long long allocations = 0;

}  // namespace

#if KRELT_BENCH_COUNTS_ALLOCATIONS
extern "C" {
// glibc's own entry points to its allocator. The definitions below forward to them, because a call
// to malloc from inside malloc would recurse without end.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);

void *malloc(size_t size)
{
    ++allocations;
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    ++allocations;
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size)
{
    // Counts one per call, whether the block grows, shrinks or is null. free is not replaced, so
    // the total is calls made, not blocks still held.
    ++allocations;
    return __libc_realloc(block, size);
}
}
#endif

namespace krelt::bench {

bool allocations_counted()
{
    return KRELT_BENCH_COUNTS_ALLOCATIONS != 0;
}

long long thread_allocations()
{
    // Never reset, so a caller subtracts two readings taken on the same thread.
    return allocations;
}

}  // namespace krelt::bench
