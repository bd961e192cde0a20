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

    explicit BoundedEventQueue(size_t capacity)
        : mCapacity(capacity), mMask((capacity & (capacity - 1)) == 0 ? capacity - 1 : 0) {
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
        size_t head = mHead.load(std::memory_order_relaxed);
        for (;;) {
            Slot &slot = slotOf(head);
            if (slot.turn.load(std::memory_order_acquire) == 2 * cycleOf(head)) {
                if (mHead.compare_exchange_strong(head, head + 1, std::memory_order_relaxed)) {
                    slot.value = value;
                    slot.turn.store(2 * cycleOf(head) + 1, std::memory_order_release);
                    return true;
                }
                continue;  // head holds what the winner left
            }
            const size_t seen = head;
            head = mHead.load(std::memory_order_relaxed);
            if (head == seen) return false;
        }
    }

    // False when the queue is empty.
    bool tryPop(T &value) { return tryPop(&value, 1) == 1; }

    // Takes up to `most` events in queue order into `out`, claiming them
    // with one move of the read position; how many it took (0: empty).
    size_t tryPop(T *out, size_t most) {
        size_t tail = mTail.load(std::memory_order_relaxed);
        for (;;) {
            size_t ready = 0;
            while (ready < most &&
                   slotOf(tail + ready).turn.load(std::memory_order_acquire) == 2 * cycleOf(tail + ready) + 1) {
                ++ready;
            }
            if (ready == 0) {
                const size_t seen = tail;
                tail = mTail.load(std::memory_order_relaxed);
                if (tail == seen) return 0;
                continue;
            }
            if (!mTail.compare_exchange_strong(tail, tail + ready, std::memory_order_relaxed)) continue;
            for (size_t i = 0; i < ready; ++i) {
                Slot &slot = slotOf(tail + i);
                out[i] = slot.value;
                slot.turn.store(2 * cycleOf(tail + i) + 2, std::memory_order_release);
            }
            return ready;
        }
    }

    size_t size() const { return mHead.load() - mTail.load(); }
    size_t capacity() const { return mCapacity; }

private:
    struct alignas(kCacheLine) Slot {
        std::atomic<size_t> turn{0};
        T value{};
    };

    // A power-of-two capacity places and counts with a mask and a shift.
    Slot &slotOf(size_t position) const { return mSlots[mMask ? position & mMask : position % mCapacity]; }
    size_t cycleOf(size_t position) const { return mMask ? position >> mShift : position / mCapacity; }
    static size_t shiftOf(size_t powerOfTwo) {
        size_t shift = 0;
        while ((size_t(1) << shift) < powerOfTwo) ++shift;
        return shift;
    }

    const size_t mCapacity;
    const size_t mMask;  // capacity - 1 for a power of two, else 0
    const size_t mShift = shiftOf(mCapacity);
    Slot *mSlots = nullptr;
    alignas(kCacheLine) std::atomic<size_t> mHead{0};
    alignas(kCacheLine) std::atomic<size_t> mTail{0};
};

}  // namespace Oxad

#endif
