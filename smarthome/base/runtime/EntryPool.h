/* Storage of queue entries, recycled between the threads that post and the
 * loop threads that release them.
 *
 * Entries are allocated by the posting thread and freed by the loop thread.
 * With the C library's allocator that pattern empties the poster's cache and
 * overfills the loop's, so every entry costs a trip through the shared heap
 * under its lock, on both sides. Here each thread keeps its own list of free
 * blocks and trades them with a shared list a batch at a time: one lock
 * round trip per batch instead of two heap trips per entry. */
#ifndef HEARTHBASE_RUNTIME_ENTRYPOOL_H
#define HEARTHBASE_RUNTIME_ENTRYPOOL_H

#include <cstddef>

namespace smarthome {
namespace entrypool {

// A block of `size` bytes for a MessageOrRunnable; other sizes (classes
// derived from it) come straight from the heap.
void* allocate(std::size_t size);
void release(void* block, std::size_t size);

}  // namespace entrypool
}  // namespace smarthome

#endif
