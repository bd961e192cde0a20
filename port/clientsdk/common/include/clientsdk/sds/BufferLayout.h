/* The shared data stream's view of its block: where each header field,
 * reader array and the data live, and the operations on them that several
 * parties share. Included by SharedDataStream.h. */
#ifndef CLIENTSDK_SDS_BUFFERLAYOUT_H
#define CLIENTSDK_SDS_BUFFERLAYOUT_H

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>
#include <string>

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace sds {

namespace layoutDetail {

// Header offsets (bytes from the start of the block).
constexpr size_t OFFSET_MAGIC = 0;
// One byte of version; init zeroes the three bytes after it, up to the hash at offset 8.
constexpr size_t OFFSET_VERSION = 4;
constexpr size_t OFFSET_TRAITS_HASH = 8;
// Two bytes of word size, then one byte for each of the two reader counts. init stores and attach
// loads exactly these widths, so a wider field would run into its neighbour.
constexpr size_t OFFSET_WORD_SIZE = 12;
constexpr size_t OFFSET_MAX_READERS = 14;
constexpr size_t OFFSET_MAX_EPHEMERAL_READERS = 15;
// The mutexes and condition variables sit on 4-byte slots, which the size assertions in
// BufferLayout hold them to.
constexpr size_t OFFSET_DATA_AVAILABLE_CONDITION = 16;
constexpr size_t OFFSET_DATA_AVAILABLE_MUTEX = 20;
constexpr size_t OFFSET_SPACE_AVAILABLE_CONDITION = 24;
constexpr size_t OFFSET_BACKWARD_SEEK_MUTEX = 28;
constexpr size_t OFFSET_WRITER_ENABLED = 32;
constexpr size_t OFFSET_WRITER_CLOSED = 33;
constexpr size_t OFFSET_WRITER_ENABLE_MUTEX = 36;
// The three cursors take 8 bytes each at 40, 48 and 56, all multiples of 8, so they are aligned
// whenever the block is.
constexpr size_t OFFSET_WRITE_START_CURSOR = 40;
constexpr size_t OFFSET_WRITE_END_CURSOR = 48;
constexpr size_t OFFSET_OLDEST_UNCONSUMED_CURSOR = 56;
// A plain little-endian count, not an atomic: attach and detach change it with the attach mutex
// held.
constexpr size_t OFFSET_REFERENCE_COUNT = 64;
constexpr size_t OFFSET_ATTACH_MUTEX = 68;
constexpr size_t OFFSET_READER_ENABLE_MUTEX = 72;
// One flag byte per reader starts here. The cursor and close-index arrays follow at the next
// multiple of 8, so their place depends on the number of readers.
constexpr size_t OFFSET_READER_ENABLED = 80;
// The 64-bit cursors need the block itself 8-aligned.
constexpr size_t BLOCK_ALIGNMENT = 8;

// Rounds up by integer division, so the alignment need not be a power of two (a word size may be
// 3) but must not be zero. alignUp(83, 8) is 90 / 8 * 8 = 88.
constexpr uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The header's scalars are little-endian whatever the host.
inline void storeLe(uint8_t* at, uint64_t value, size_t bytes) {
    // Keeps the low `bytes` bytes and drops higher ones without a sign: 0x0102 in two bytes
    // becomes 02 01. Callers check ranges first.
    for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint64_t loadLe(const uint8_t* at, size_t bytes) {
    uint64_t value = 0;
    // The byte is widened to 64 bits before the shift; as a promoted int it could not be shifted
    // by 32 or more.
    for (size_t i = 0; i < bytes; ++i) value |= uint64_t{at[i]} << (8 * i);
    return value;
}

}  // namespace layoutDetail

// One party's view of the block. The creator calls init, other parties call attach, and the
// accessors work only after one of them succeeded, because they go through m_block and the cached
// pointers. Cursors, flags, mutexes and the party count live in the block and are shared; the
// cached values and the notification handles belong to this object.
template <typename T>
class SharedDataStream<T>::BufferLayout {
public:
    using Atomic8 = std::atomic<uint8_t>;
    using Atomic64 = std::atomic<uint64_t>;
    // The header offsets leave four bytes for each of these objects; a larger type would overlap
    // the next field.
    static_assert(sizeof(Mutex) == 4 && sizeof(ConditionVariable) == 4,
                  "the block keeps 4-byte mutexes and condition variables");
    // An atomic that is not lock-free may rely on a lock kept outside the block, which parties in
    // different processes would not share.
    static_assert(sizeof(Atomic64) == 8 && Atomic64::is_always_lock_free, "cursors are lock-free 64-bit words");
    static_assert(sizeof(Atomic8) == 1 && Atomic8::is_always_lock_free, "flags are lock-free bytes");

    explicit BufferLayout(std::shared_ptr<Buffer> buffer) : m_buffer(std::move(buffer)) {}
    // Runs before the members are destroyed, so m_buffer still holds the block while detach works
    // in it.
    ~BufferLayout() { detach(); }
    // A copy would count out a second time for a single attach.
    BufferLayout(const BufferLayout&) = delete;
    BufferLayout& operator=(const BufferLayout&) = delete;

    // Bytes before the data: the header, the flags, both 64-bit arrays,
    // rounded up to a whole word.
    static uint64_t calculateDataOffset(uint64_t wordSize, uint64_t maxReaders) {
        using namespace layoutDetail;
        // The 16 is two 8-byte entries per reader, a cursor and a close index. With 3 readers: 80
        // + 3 = 83, aligned to 88, plus 48 gives 136.
        const uint64_t arrays = alignUp(OFFSET_READER_ENABLED + maxReaders, 8) + 16 * maxReaders;
        // With a word size of 2 the 136 stays; with 3 it becomes 138.
        return alignUp(arrays, wordSize);
    }

    // Lays a new stream out in the block (the creator).
    bool init(size_t wordSize, size_t maxReaders, size_t maxEphemeralReaders);
    // Checks the block holds a stream and counts this party in.
    bool attach();
    // Counts this party out; the last one destroys the condition variables.
    void detach();
    // Caches the array pointers, the data pointer and dataSize.
    void calculateAndCacheConstants(size_t wordSize, size_t maxReaders);

    size_t getWordSize() const { return m_wordSize; }
    size_t getMaxReaders() const { return m_maxReaders; }
    // Read from the block on each call, unlike the word size and reader count, which are cached.
    size_t getMaxEphemeralReaders() const { return layoutDetail::loadLe(at(layoutDetail::OFFSET_MAX_EPHEMERAL_READERS), 1); }
    uint64_t getDataSize() const { return m_dataSize; }
    // The address of the slot of `position`.
    uint8_t* getData(uint64_t position) const { return m_data + (position % m_dataSize) * m_wordSize; }

    ConditionVariable& dataAvailableConditionVariable() const { return object<ConditionVariable>(layoutDetail::OFFSET_DATA_AVAILABLE_CONDITION); }
    Mutex& dataAvailableMutex() const { return object<Mutex>(layoutDetail::OFFSET_DATA_AVAILABLE_MUTEX); }
    ConditionVariable& spaceAvailableConditionVariable() const { return object<ConditionVariable>(layoutDetail::OFFSET_SPACE_AVAILABLE_CONDITION); }
    Mutex& backwardSeekMutex() const { return object<Mutex>(layoutDetail::OFFSET_BACKWARD_SEEK_MUTEX); }
    // A reader that finds no words while this is 0 answers CLOSED, provided something was written
    // before.
    Atomic8& writerEnabled() const { return object<Atomic8>(layoutDetail::OFFSET_WRITER_ENABLED); }
    // Set before the writer notifies; it ends the wait of a blocked reader even when no words
    // arrive.
    Atomic8& writerClosed() const { return object<Atomic8>(layoutDetail::OFFSET_WRITER_CLOSED); }
    Mutex& writerEnableMutex() const { return object<Mutex>(layoutDetail::OFFSET_WRITER_ENABLE_MUTEX); }
    // Readers may take words below this cursor: what is available to a reader is this minus its
    // own cursor.
    Atomic64& writeStartCursor() const { return object<Atomic64>(layoutDetail::OFFSET_WRITE_START_CURSOR); }
    // Readers judge overwriting by this one: words are lost once it is more than the data size
    // ahead of the reader's cursor. With 100 words of data and a reader at 50, that starts at 151.
    Atomic64& writeEndCursor() const { return object<Atomic64>(layoutDetail::OFFSET_WRITE_END_CURSOR); }
    Atomic64& oldestUnconsumedCursor() const { return object<Atomic64>(layoutDetail::OFFSET_OLDEST_UNCONSUMED_CURSOR); }
    Mutex& attachMutex() const { return object<Mutex>(layoutDetail::OFFSET_ATTACH_MUTEX); }
    // Held while a reader takes or gives up its slot, so that two readers cannot claim the same
    // one.
    Mutex& readerEnableMutex() const { return object<Mutex>(layoutDetail::OFFSET_READER_ENABLE_MUTEX); }

    // `id` is not checked here or in the two accessors below; it must be less than the maximum
    // number of readers.
    Atomic8& readerEnabled(size_t id) const { return *std::launder(m_readerEnabledArray + id); }
    Atomic64& readerCursor(size_t id) const { return *std::launder(m_readerCursorArray + id); }
    Atomic64& readerCloseIndex(size_t id) const { return *std::launder(m_readerCloseIndexArray + id); }
    bool isReaderEnabled(size_t id) const { return readerEnabled(id).load() != 0; }

    // The lowest cursor of the enabled readers (the write start cursor when
    // none is enabled) becomes the oldest unconsumed cursor if it is
    // higher; space waiters are told. The caller holds the backward-seek
    // mutex (Locked) or not.
    void updateOldestUnconsumedCursorLocked();
    void updateOldestUnconsumedCursor() {
        // Nothing to do while the lowest cursor is not above the stored one:
        // cursors only grow outside the lock, and of two readers moving at
        // once at least one sees the other's new cursor, so the last to move
        // finds the rise.
        if (lowestCursor() <= oldestUnconsumedCursor().load()) return;
        // The locked version computes the lowest cursor afresh, since a backward seek may have
        // lowered it between the look above and taking the mutex.
        std::lock_guard<Mutex> lock(backwardSeekMutex());
        updateOldestUnconsumedCursorLocked();
    }

    // The lowest cursor of the enabled readers; the write start cursor when
    // none is enabled.
    uint64_t lowestCursor() const;

    // Process-local notification handles, triggered after every write.
    void addNotificationHandle(const std::shared_ptr<NotificationHandle>& handle);
    void removeNotificationHandle(const std::shared_ptr<NotificationHandle>& handle);
    void notifyReaders();

    // Waits on `condition` until `ready` holds: without limit for a zero
    // time-out, else until the system clock reaches now plus the time-out.
    // False when the time ran out first.
    template <typename Predicate>
    static bool waitFor(ConditionVariable& condition, std::unique_lock<Mutex>& lock,
                        std::chrono::milliseconds timeout, Predicate ready);
    // The same with no lock, for a `ready` that reads only what the
    // notifier publishes before it notifies.
    template <typename Predicate>
    static bool waitUnlocked(ConditionVariable& condition, std::chrono::milliseconds timeout, Predicate ready);

private:
    // The system clock `timeout` from now, as a wait's deadline.
    static struct timespec deadlineAfter(std::chrono::milliseconds timeout);
    // No bounds check, and m_block must be set already; init and attach assign it before their
    // first use of this.
    uint8_t* at(size_t offset) const { return m_block + offset; }
    template <typename U>
    U& object(size_t offset) const {
        // The objects were built by placement new, possibly by another party, so launder is needed
        // to reach them through a pointer made from raw bytes.
        return *std::launder(reinterpret_cast<U*>(m_block + offset));
    }

    // Keeps the block's memory alive as long as this view exists.
    std::shared_ptr<Buffer> m_buffer;
    uint8_t* m_block = nullptr;  // set by init or attach
    // True while this party is included in the count, so a failed init or attach leaves nothing
    // for detach to undo.
    bool m_attached = false;
    size_t m_wordSize = 0;
    size_t m_maxReaders = 0;
    Atomic8* m_readerEnabledArray = nullptr;
    Atomic64* m_readerCursorArray = nullptr;
    Atomic64* m_readerCloseIndexArray = nullptr;
    // Counted in words, not bytes.
    uint64_t m_dataSize = 0;
    uint8_t* m_data = nullptr;
    // Kept outside the block because the pointers mean something only in this process.
    std::vector<std::shared_ptr<NotificationHandle>> m_handles;
    Mutex m_handlesMutex;
};

template <typename T>
bool SharedDataStream<T>::BufferLayout::init(size_t wordSize, size_t maxReaders, size_t maxEphemeralReaders) {
    using namespace layoutDetail;
    using logger::LogEntry;
    // The limits are checked before the block is touched, so a refused init leaves its contents
    // alone. storeLe would otherwise cut an oversized value silently.
    if (wordSize > MAX_WORD_SIZE) {
        logger::ocsdkError(LogEntry("SdsBufferLayout", "initFailed")
                               .d("reason", "wordSizeTooLarge")
                               .d("wordSize", wordSize)
                               .d("wordSizeLimit", MAX_WORD_SIZE));
        return false;
    }
    if (maxReaders > MAX_READERS) {
        logger::ocsdkError(LogEntry("SdsBufferLayout", "initFailed")
                               .d("reason", "maxReadersTooLarge")
                               .d("maxReaders", maxReaders)
                               .d("maxReadersLimit", MAX_READERS));
        return false;
    }
    if (maxEphemeralReaders > MAX_READERS) {
        logger::ocsdkError(LogEntry("SdsBufferLayout", "initFailed")
                               .d("reason", "maxEphermalReadersTooLarge")
                               .d("maxEphemeralReaders", maxEphemeralReaders)
                               .d("maxEphemeralReadersLimit", MAX_READERS));
        return false;
    }
    m_block = m_buffer->data();
    // Needs m_block set. It only computes addresses; the reader arrays it points to are
    // constructed further down.
    calculateAndCacheConstants(wordSize, maxReaders);

    // The block is raw memory, so each synchronisation object has to be constructed in place
    // before use.
    new (at(OFFSET_DATA_AVAILABLE_CONDITION)) ConditionVariable();
    new (at(OFFSET_DATA_AVAILABLE_MUTEX)) Mutex();
    new (at(OFFSET_SPACE_AVAILABLE_CONDITION)) ConditionVariable();
    new (at(OFFSET_BACKWARD_SEEK_MUTEX)) Mutex();
    new (at(OFFSET_WRITER_ENABLE_MUTEX)) Mutex();
    new (at(OFFSET_ATTACH_MUTEX)) Mutex();
    new (at(OFFSET_READER_ENABLE_MUTEX)) Mutex();

    storeLe(at(OFFSET_VERSION), VERSION, 1);
    std::memset(at(OFFSET_VERSION + 1), 0, 3);
    storeLe(at(OFFSET_TRAITS_HASH), TRAITS_HASH, 4);
    storeLe(at(OFFSET_WORD_SIZE), wordSize, 2);
    storeLe(at(OFFSET_MAX_READERS), maxReaders, 1);
    storeLe(at(OFFSET_MAX_EPHEMERAL_READERS), maxEphemeralReaders, 1);
    new (at(OFFSET_WRITER_ENABLED)) Atomic8(0);
    new (at(OFFSET_WRITER_CLOSED)) Atomic8(0);
    new (at(OFFSET_WRITE_START_CURSOR)) Atomic64(0);
    new (at(OFFSET_WRITE_END_CURSOR)) Atomic64(0);
    new (at(OFFSET_OLDEST_UNCONSUMED_CURSOR)) Atomic64(0);
    // The creator is the first party. attach refuses a count of 0, so starting there would lock
    // everyone else out.
    storeLe(at(OFFSET_REFERENCE_COUNT), 1, 4);
    // Clears bytes 76 to 79, the gap between the reader-enable mutex and the flags.
    std::memset(at(OFFSET_READER_ENABLED - 4), 0, 4);
    // All slots start free. The zero close index is a placeholder: a Reader sets it to
    // NO_CLOSE_INDEX when it takes the slot.
    for (size_t id = 0; id < maxReaders; ++id) {
        new (m_readerEnabledArray + id) Atomic8(0);
        new (m_readerCursorArray + id) Atomic64(0);
        new (m_readerCloseIndexArray + id) Atomic64(0);
    }
    // The magic goes in last: a block that carries it is complete.
    std::atomic_thread_fence(std::memory_order_release);
    storeLe(at(OFFSET_MAGIC), MAGIC_NUMBER, 4);
    m_attached = true;
    return true;
}

template <typename T>
bool SharedDataStream<T>::BufferLayout::attach() {
    using namespace layoutDetail;
    using logger::LogEntry;
    auto failure = [](const char* reason) { return LogEntry("SdsBufferLayout", "attachFailed").d("reason", reason); };
    // A local pointer serves until the checks have passed, so a refused block leaves m_block null.
    uint8_t* block = m_buffer->data();
    const size_t size = m_buffer->size();
    if (!block) {
        logger::ocsdkError(failure("nullBuffer"));
        return false;
    }
    if (reinterpret_cast<uintptr_t>(block) % BLOCK_ALIGNMENT != 0) {
        logger::ocsdkError(failure("bufferMisaligned").d("alignment", BLOCK_ALIGNMENT));
        return false;
    }
    // Must come before the first field is loaded, or the loads could run past the end of a short
    // block.
    if (size < HEADER_SIZE) {
        logger::ocsdkError(failure("bufferSizeTooSmall").d("bufferSize", size).d("expectedSize", HEADER_SIZE));
        return false;
    }
    const uint64_t magic = loadLe(block + OFFSET_MAGIC, 4);
    if (magic != MAGIC_NUMBER) {
        logger::ocsdkError(failure("magicNumberMismatch").d("magicNumber", magic).d("expectedMagicNumber", MAGIC_NUMBER));
        return false;
    }
    const uint64_t version = loadLe(block + OFFSET_VERSION, 1);
    if (version != VERSION) {
        logger::ocsdkError(failure("incompatibleVersion").d("version", version).d("expectedVersion", VERSION));
        return false;
    }
    const uint64_t hash = loadLe(block + OFFSET_TRAITS_HASH, 4);
    if (hash != TRAITS_HASH) {
        logger::ocsdkError(failure("traitsNameHashMismatch").d("hash", hash).d("expectedHash", TRAITS_HASH));
        return false;
    }
    // The geometry must describe a stream that fits the block.
    const uint64_t wordSize = loadLe(block + OFFSET_WORD_SIZE, 2);
    const uint64_t maxReaders = loadLe(block + OFFSET_MAX_READERS, 1);
    const uint64_t maxEphemeralReaders = loadLe(block + OFFSET_MAX_EPHEMERAL_READERS, 1);
    if (wordSize == 0) {
        logger::ocsdkError(failure("wordSizeZero"));
        return false;
    }
    if (maxEphemeralReaders > maxReaders) {
        logger::ocsdkError(failure("maxEphemeralReaders > maxReaders")
                               .d("maxEphemeralReaders", maxEphemeralReaders)
                               .d("maxReaders", maxReaders));
        return false;
    }
    // Room for at least one word is required. With 2-byte words and 3 readers that is 136 + 2 =
    // 138 bytes. This also keeps the later data-size subtraction from wrapping and the modulo in
    // getData from dividing by zero.
    const uint64_t expectedSize = calculateDataOffset(wordSize, maxReaders) + wordSize;
    if (size < expectedSize) {
        logger::ocsdkError(failure("bufferSizeTooSmall").d("bufferSize", size).d("expectedSize", expectedSize));
        return false;
    }

    m_block = block;
    // The mutex lies in the block itself, which is why m_block is assigned just before.
    std::lock_guard<Mutex> lock(attachMutex());
    const uint64_t users = loadLe(at(OFFSET_REFERENCE_COUNT), 4);
    // One more party would wrap the four-byte count to 0, which stands for an abandoned stream.
    if (users == UINT32_MAX) {
        logger::ocsdkError(failure("bufferMaxUsersExceeded").d("numUsers", users).d("maxNumUsers", UINT32_MAX));
        // The guard keeps its own reference to the mutex, so clearing m_block does not disturb the
        // unlock.
        m_block = nullptr;
        return false;
    }
    // The last party has left and destroyed the condition variables, so the stream cannot be
    // joined again.
    if (users == 0) {
        logger::ocsdkError(failure("zeroUsers"));
        m_block = nullptr;
        return false;
    }
    storeLe(at(OFFSET_REFERENCE_COUNT), users + 1, 4);
    calculateAndCacheConstants(wordSize, maxReaders);
    m_attached = true;
    return true;
}

template <typename T>
void SharedDataStream<T>::BufferLayout::detach() {
    using namespace layoutDetail;
    // Makes a repeated call harmless: each successful init or attach is counted out once.
    if (!m_attached) return;
    m_attached = false;
    std::lock_guard<Mutex> lock(attachMutex());
    const uint64_t users = loadLe(at(OFFSET_REFERENCE_COUNT), 4);
    if (users == 0) return;
    storeLe(at(OFFSET_REFERENCE_COUNT), users - 1, 4);
    // Only the condition variables are destroyed. The attach mutex is still held by the guard at
    // this point and is released on return.
    if (users == 1) {
        spaceAvailableConditionVariable().~ConditionVariable();
        dataAvailableConditionVariable().~ConditionVariable();
    }
}

template <typename T>
void SharedDataStream<T>::BufferLayout::calculateAndCacheConstants(size_t wordSize, size_t maxReaders) {
    using namespace layoutDetail;
    m_wordSize = wordSize;
    m_maxReaders = maxReaders;
    const uint64_t cursorsOffset = alignUp(OFFSET_READER_ENABLED + maxReaders, 8);
    const uint64_t dataOffset = calculateDataOffset(wordSize, maxReaders);
    m_readerEnabledArray = reinterpret_cast<Atomic8*>(at(OFFSET_READER_ENABLED));
    m_readerCursorArray = reinterpret_cast<Atomic64*>(at(cursorsOffset));
    m_readerCloseIndexArray = reinterpret_cast<Atomic64*>(at(cursorsOffset + 8 * maxReaders));
    // Rounded down to whole words; leftover bytes stay unused. A 1001-byte block with 2-byte words
    // and 3 readers gives (1001 - 136) / 2 = 432 words.
    m_dataSize = (m_buffer->size() - dataOffset) / wordSize;
    m_data = at(dataOffset);
}

template <typename T>
uint64_t SharedDataStream<T>::BufferLayout::lowestCursor() const {
    uint64_t oldest = NO_CLOSE_INDEX;
    bool anyEnabled = false;
    for (size_t id = 0; id < m_maxReaders; ++id) {
        // A free slot keeps its old cursor, which must not count. With enabled readers at 40 and
        // 25 and a free slot still at 3, the result is 25.
        if (!isReaderEnabled(id)) continue;
        anyEnabled = true;
        const uint64_t cursor = readerCursor(id).load();
        if (cursor < oldest) oldest = cursor;
    }
    // With no reader enabled nothing is left to protect, so the writer's own position is the
    // answer.
    return anyEnabled ? oldest : writeStartCursor().load();
}

template <typename T>
void SharedDataStream<T>::BufferLayout::updateOldestUnconsumedCursorLocked() {
    const uint64_t oldest = lowestCursor();
    // Only ever raises the stored cursor. A seek back from 40 to 25 would thus change nothing, so
    // Reader::seek stores 0 first and then calls this under the same mutex.
    if (oldest > oldestUnconsumedCursor().load()) {
        oldestUnconsumedCursor() = oldest;
        spaceAvailableConditionVariable().notify_all();
    }
}

template <typename T>
void SharedDataStream<T>::BufferLayout::addNotificationHandle(const std::shared_ptr<NotificationHandle>& handle) {
    if (!handle) return;
    std::lock_guard<Mutex> lock(m_handlesMutex);
    // Duplicates are not filtered out; removal erases every copy of the handle.
    m_handles.push_back(handle);
}

template <typename T>
void SharedDataStream<T>::BufferLayout::removeNotificationHandle(const std::shared_ptr<NotificationHandle>& handle) {
    if (!handle) return;
    std::lock_guard<Mutex> lock(m_handlesMutex);
    m_handles.erase(std::remove(m_handles.begin(), m_handles.end(), handle), m_handles.end());
}

template <typename T>
void SharedDataStream<T>::BufferLayout::notifyReaders() {
    std::vector<std::shared_ptr<NotificationHandle>> handles;
    {
        std::lock_guard<Mutex> lock(m_handlesMutex);
        if (m_handles.empty()) return;
        // Copied so that the handles are triggered without the mutex held. A handle removed just
        // after the copy can still be triggered once more.
        handles = m_handles;
    }
    NotificationHandle::triggerAll(handles);
}

template <typename T>
template <typename Predicate>
bool SharedDataStream<T>::BufferLayout::waitFor(ConditionVariable& condition, std::unique_lock<Mutex>& lock,
                                                std::chrono::milliseconds timeout, Predicate ready) {
    // Zero means no limit, so it cannot be used to ask for a mere look.
    if (timeout.count() == 0) {
        condition.wait(lock, ready);
        return true;
    }
    // An absolute deadline, computed once, so early wake-ups in the loop do not lengthen the wait.
    const struct timespec until = deadlineAfter(timeout);
    for (;;) {
        // Read before the look, so a writer that publishes without the lock
        // (OVERWRITING) cannot slip its notification in between.
        const uint32_t before = condition.snapshot();
        if (ready()) return true;
        const int rc =
            ConditionVariable::timedWait(condition.native_handle(), lock.mutex()->native_handle(), &until, &before);
        // A last look, because the state may have become ready just as the time ran out.
        if (rc == ETIMEDOUT) return ready();
        if (rc != 0) {
            // The wait itself is broken: nothing later can be trusted.
            logger::ocsdkCritical(logger::LogEntry("SharedDataStream", "timedWaitFailed").d("error", rc));
            return false;
        }
    }
}

template <typename T>
template <typename Predicate>
bool SharedDataStream<T>::BufferLayout::waitUnlocked(ConditionVariable& condition, std::chrono::milliseconds timeout,
                                                     Predicate ready) {
    const bool bounded = timeout.count() != 0;
    const struct timespec until = bounded ? deadlineAfter(timeout) : timespec{};
    for (;;) {
        // The order matters: snapshot, look, then wait against the snapshot. With no mutex held, a
        // notification arriving after the look is noticed because the condition no longer matches
        // `before`.
        const uint32_t before = condition.snapshot();
        if (ready()) return true;
        // A return of 0 only means something may have changed, so the loop looks again; a null
        // deadline waits without limit.
        const int rc = condition.waitChange(before, bounded ? &until : nullptr);
        if (rc == ETIMEDOUT) return ready();
        if (rc != 0) {
            logger::ocsdkCritical(logger::LogEntry("SharedDataStream", "timedWaitFailed").d("error", rc));
            return false;
        }
    }
}

template <typename T>
struct timespec SharedDataStream<T>::BufferLayout::deadlineAfter(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::system_clock::now() + timeout;
    const auto sinceEpoch = deadline.time_since_epoch();
    // Truncated to whole seconds, with the rest going to the nanoseconds. A clock at 10.250 s plus
    // 1900 ms is 12.150 s: tv_sec 12, tv_nsec 150000000.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    struct timespec until {};
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
    return until;
}

}  // namespace sds
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
