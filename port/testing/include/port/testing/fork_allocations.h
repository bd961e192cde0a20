// What a fork costs the child of a threaded process before it can exec:
// there it may not allocate, since another thread of the parent may have
// held the allocator's lock at the fork and the child would wait for it
// forever.
#ifndef PORT_TESTING_FORK_ALLOCATIONS_H
#define PORT_TESTING_FORK_ALLOCATIONS_H

namespace port {
namespace testing {

// How many allocations the process's fork handlers make in a forked child
// (the child ends at once after them); -1 when the allocation hooks are
// missing (a build without the sanitizer runtime), -2 when the fork fails.
int allocationsInForkedChild();

}  // namespace testing
}  // namespace port

#endif
