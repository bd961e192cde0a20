#include "EntryPool.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "hearthbase/Looper.h"

namespace smarthome {
namespace entrypool {
namespace {

constexpr std::size_t BLOCK_SIZE = sizeof(MessageOrRunnable);
// Blocks start on a cache line: an entry (64 bytes) then fills one line
// instead of straddling two, and the posting core and the loop's trade
// one line per entry, not two.
constexpr std::size_t LINE = 64;
constexpr std::align_val_t BLOCK_ALIGNMENT{LINE};
static_assert(BLOCK_SIZE <= LINE, "an entry fits one cache line");
// Blocks moved between a thread's list and the shared one at a time.
constexpr std::size_t BATCH = 64;
// A thread hands a batch back once it holds this many free blocks.
constexpr std::size_t THREAD_LIMIT = 2 * BATCH;
// Batches kept for reuse process-wide (4 MiB of entries at most, held only
// once a burst has had that many queued): a burst of up to 65536 entries
// is posted and released without the heap. With a quarter of that, each
// entry of a 50000-callable burst beyond it was allocated on the posting
// thread and freed on the loop's, through the shared heap under its lock,
// and the burst ran at half the rate of a bare queue.
constexpr std::size_t SHARED_BATCHES = 1024;

// Free blocks are listed by address, not linked through their bytes: a
// block just released on another core is not read again before it is
// reused, and under AddressSanitizer all of it stays poisoned meanwhile,
// so a use after release is still reported.
void poison(void* block) {
    ASAN_POISON_MEMORY_REGION(block, BLOCK_SIZE);
}

void unpoison(void* block) {
    ASAN_UNPOISON_MEMORY_REGION(block, BLOCK_SIZE);
}

void* newBlock() {
    return ::operator new(BLOCK_SIZE, BLOCK_ALIGNMENT);
}

void freeBlock(void* block) {
    unpoison(block);
    ::operator delete(block, BLOCK_ALIGNMENT);
}

struct Batch {
    void* blocks[BATCH];
    std::size_t count = 0;
};

class SharedPool {
public:
    // An empty batch when there is none.
    Batch take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_batches.empty()) {
            return Batch();
        }
        Batch batch = m_batches.back();
        m_batches.pop_back();
        return batch;
    }
    void give(const Batch& batch) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_batches.size() < SHARED_BATCHES) {
                m_batches.push_back(batch);
                return;
            }
        }
        std::for_each(batch.blocks, batch.blocks + batch.count, freeBlock);
    }

private:
    std::mutex m_mutex;
    std::vector<Batch> m_batches;
};

// Never destroyed: detached loop threads may release entries during exit.
SharedPool& shared() {
    static SharedPool* pool = new SharedPool;
    return *pool;
}

// A thread's free blocks.
struct ThreadList {
    void* blocks[THREAD_LIMIT];
    std::size_t count = 0;
};

// Every post and every release looks its thread's list up: the initial-exec
// model makes that one load (the library's default model calls into the
// dynamic linker each time). Only these few bytes live in the static TLS
// block, which a library loaded later (by a host's dlopen) shares: the
// list itself is on the heap. Trivially constructed and destroyed, so the
// state stays readable to the thread's very end.
struct ThreadState {
    ThreadList* list;
    // Set once the thread's blocks are freed: a thread-local object
    // destroyed after that may still post (or release) as the thread ends,
    // and then goes to the heap.
    bool gone;
};

__attribute__((tls_model("initial-exec"))) thread_local ThreadState threadState;

// Frees the thread's list when the thread ends; registered with its list.
struct ThreadListGuard {
    void arm() {}
    ~ThreadListGuard() {
        ThreadState& state = threadState;
        if (state.list != nullptr) {
            std::for_each(state.list->blocks, state.list->blocks + state.list->count, freeBlock);
            delete state.list;
            state.list = nullptr;
        }
        state.gone = true;
    }
};

__attribute__((tls_model("initial-exec"))) thread_local ThreadListGuard threadListGuard;

// The calling thread's list, made on first use; null once the thread's end
// has freed it.
ThreadList* threadList() {
    ThreadState& state = threadState;
    if (state.list == nullptr && !state.gone) {
        state.list = new ThreadList;
        threadListGuard.arm();
    }
    return state.list;
}

}  // namespace

void* allocate(std::size_t size) {
    if (size != BLOCK_SIZE) {
        return ::operator new(size);
    }
    ThreadList* list = threadList();
    if (list == nullptr) {
        return newBlock();
    }
    if (list->count == 0) {
        const Batch batch = shared().take();
        list->count = std::copy(batch.blocks, batch.blocks + batch.count, list->blocks) - list->blocks;
    }
    if (list->count == 0) {
        return newBlock();
    }
    void* block = list->blocks[--list->count];
    unpoison(block);
    return block;
}

void release(void* block, std::size_t size) {
    if (size != BLOCK_SIZE) {
        ::operator delete(block);
        return;
    }
    ThreadList* list = threadList();
    if (list == nullptr) {
        freeBlock(block);
        return;
    }
    poison(block);
    list->blocks[list->count++] = block;
    if (list->count < THREAD_LIMIT) {
        return;
    }
    Batch batch;
    list->count -= BATCH;
    batch.count = std::copy(list->blocks + list->count, list->blocks + THREAD_LIMIT, batch.blocks) - batch.blocks;
    shared().give(batch);
}

}  // namespace entrypool
}  // namespace smarthome
