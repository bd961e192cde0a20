#include "port/testing/fork_allocations.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

// The sanitizer runtime's allocation hooks, present only with it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *)) __attribute__((weak));

namespace port {
namespace testing {
namespace {

constexpr int kMostCounted = 100;  // an exit status holds no more

std::atomic<pid_t> g_parent{0};
std::atomic<int> g_inChild{0};

// Counts only in the child: the parent's other threads allocate as they like.
void countInChild(const volatile void *, size_t) {
    if (getpid() != g_parent.load(std::memory_order_relaxed)) g_inChild.fetch_add(1, std::memory_order_relaxed);
}
void ignoreFree(const volatile void *) {}

}  // namespace

int allocationsInForkedChild() {
    if (!__sanitizer_install_malloc_and_free_hooks) return -1;
    g_parent = getpid();
    g_inChild = 0;
    if (__sanitizer_install_malloc_and_free_hooks(countInChild, ignoreFree) == 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        const int counted = g_inChild.load();
        _exit(counted < kMostCounted ? counted : kMostCounted);
    }
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
    if (child < 0) return -2;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

}  // namespace testing
}  // namespace port
