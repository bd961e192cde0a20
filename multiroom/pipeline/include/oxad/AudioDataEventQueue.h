// A bounded lock-free queue for many producers and consumers, the carrier
// of the audio-data accounting: payload blocks report their creation,
// deletion and tagging from any thread without allocating or blocking, and
// a full queue drops the event. Slot i mod capacity serves cycle
// i / capacity; its turn is 2n while free for the writer of cycle n and
// 2n + 1 while it holds data for the reader of cycle n.
#ifndef OXAD_AUDIODATAEVENTQUEUE_H
#define OXAD_AUDIODATAEVENTQUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace Oxad {

// One observation of a payload block.
struct AudioDataEvent {
    enum Kind : uint32_t { Created = 0, Deleted = 1, Tagged = 2 };
    uint32_t kind = Created;
    // An identity only, never dereferenced by the consumer.
    const void *data = nullptr;
    int32_t cid = 0;
    const void *typeId = nullptr;
    uint32_t size = 0;
};

template <typename T>
class BoundedEventQueue {
public:
    static constexpr size_t kCacheLine = 64;
    static constexpr size_t kMaxSlots = 67108864;

    explicit BoundedEventQueue(size_t capacity) : mCapacity(capacity) {
        if (capacity < 1) throw std::invalid_argument("capacity < 1");
        if (capacity + 1 >= kMaxSlots) throw std::out_of_range("capacity too large");
        // One spare slot keeps the last one off its neighbour's line.
        const size_t bytes = (capacity + 1) * sizeof(Slot);
        void *memory = std::aligned_alloc(kCacheLine, bytes);
        if (!memory || reinterpret_cast<uintptr_t>(memory) % kCacheLine != 0) {
            std::free(memory);
            throw std::bad_alloc();
        }
        mSlots = static_cast<Slot *>(memory);
        for (size_t i = 0; i <= capacity; ++i) new (&mSlots[i]) Slot();
    }
    ~BoundedEventQueue() {
        for (size_t i = 0; i <= mCapacity; ++i) mSlots[i].~Slot();
        std::free(mSlots);
    }
    BoundedEventQueue(const BoundedEventQueue &) = delete;
    BoundedEventQueue &operator=(const BoundedEventQueue &) = delete;

    // False when the queue is full.
    bool tryPush(const T &value) {
        size_t head = mHead.load();
        for (;;) {
            Slot &slot = mSlots[head % mCapacity];
            if (slot.turn.load() == 2 * (head / mCapacity)) {
                if (mHead.compare_exchange_strong(head, head + 1)) {
                    slot.value = value;
                    slot.turn.store(2 * (head / mCapacity) + 1);
                    return true;
                }
                continue;  // head holds what the winner left
            }
            const size_t seen = head;
            head = mHead.load();
            if (head == seen) return false;
        }
    }

    // False when the queue is empty.
    bool tryPop(T &value) {
        size_t tail = mTail.load();
        for (;;) {
            Slot &slot = mSlots[tail % mCapacity];
            if (slot.turn.load() == 2 * (tail / mCapacity) + 1) {
                if (mTail.compare_exchange_strong(tail, tail + 1)) {
                    value = slot.value;
                    slot.turn.store(2 * (tail / mCapacity) + 2);
                    return true;
                }
                continue;
            }
            const size_t seen = tail;
            tail = mTail.load();
            if (tail == seen) return false;
        }
    }

    size_t size() const { return mHead.load() - mTail.load(); }
    size_t capacity() const { return mCapacity; }

private:
    struct alignas(kCacheLine) Slot {
        std::atomic<size_t> turn{0};
        T value{};
    };

    const size_t mCapacity;
    Slot *mSlots = nullptr;
    alignas(kCacheLine) std::atomic<size_t> mHead{0};
    alignas(kCacheLine) std::atomic<size_t> mTail{0};
};

}  // namespace Oxad

#endif
