// Every heap allocation of the benchmark is counted (in its own file, so
// the callers never see the replaced functions' bodies).
#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<long> benchAllocations{0};

void *operator new(size_t size) {
    benchAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
