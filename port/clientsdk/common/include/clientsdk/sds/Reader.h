/* A reader of the shared data stream: one slot, one cursor. Included by
 * SharedDataStream.h. */
#ifndef CLIENTSDK_SDS_READER_H
#define CLIENTSDK_SDS_READER_H

#include <algorithm>

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace sds {

template <typename T>
class SharedDataStream<T>::Reader {
public:
    // Results of `read` besides the number of words read.
    static constexpr ssize_t CLOSED = 0;
    static constexpr ssize_t OVERRUN = -1;
    static constexpr ssize_t WOULDBLOCK = -2;
    static constexpr ssize_t TIMEDOUT = -3;
    static constexpr ssize_t INVALID = -4;

    // Takes (pointer, word count) of one contiguous run of words; false
    // refuses the data.
    using Consumer = std::function<bool(const void*, size_t)>;

    // Releases the slot.
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Copies up to `nWords` words to `buf`.
    ssize_t read(void* buf, size_t nWords, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // Hands up to `nWords` words to `consumer`, in at most two runs.
    ssize_t read(const Consumer& consumer, size_t nWords,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    bool seek(uint64_t offset, Reference reference = Reference::ABSOLUTE);
    // ABSOLUTE: the next position to read; BEFORE_WRITER: how far the
    // reader is behind the writer; the other two: 0; INVALID_OFFSET for a
    // reference outside the table.
    uint64_t tell(Reference reference = Reference::ABSOLUTE) const;
    // Ends this reader's stream at the position `offset` from `reference`:
    // reads stop there and answer CLOSED.
    bool close(uint64_t offset = 0, Reference reference = Reference::AFTER_READER);
    // Takes the reader's notification handle out of the layout's list.
    void closeHandle();
    // Gives the reader a handle, triggered after every write.
    void setNotificationHandle(std::shared_ptr<NotificationHandle> handle);

    size_t getId() const { return m_id; }
    size_t getWordSize() const { return m_bufferLayout->getWordSize(); }

private:
    friend class SharedDataStream;
    // With the reader-enable mutex held: takes slot `id` at the writer.
    Reader(ReaderPolicy policy, std::shared_ptr<BufferLayout> layout, size_t id);

    // The position `offset` from `reference`; false (logged under `event`)
    // when it lies before the stream's start or the reference is unknown.
    bool position(uint64_t offset, Reference reference, const char* event, uint64_t* target) const;
    // Whether the words from `cursor` on were overwritten by a writer that
    // is at `writeEnd`.
    bool overrun(uint64_t cursor, uint64_t writeEnd) const {
        return writeEnd >= cursor && writeEnd - cursor > m_bufferLayout->getDataSize();
    }
    static void logFailure(const char* event, const char* reason) {
        logger::ocsdkError(logger::LogEntry("SdsReader", event).d("reason", reason));
    }

    ReaderPolicy m_policy;
    std::shared_ptr<BufferLayout> m_bufferLayout;
    size_t m_id;
    std::atomic<uint64_t>* m_readerCursor;
    std::atomic<uint64_t>* m_readerCloseIndex;
    std::shared_ptr<NotificationHandle> m_handle;
};

template <typename T>
SharedDataStream<T>::Reader::Reader(ReaderPolicy policy, std::shared_ptr<BufferLayout> layout, size_t id)
        : m_policy(policy),
          m_bufferLayout(std::move(layout)),
          m_id(id),
          m_readerCursor(&m_bufferLayout->readerCursor(id)),
          m_readerCloseIndex(&m_bufferLayout->readerCloseIndex(id)) {
    *m_readerCursor = m_bufferLayout->writeStartCursor().load();
    *m_readerCloseIndex = NO_CLOSE_INDEX;
    m_bufferLayout->readerEnabled(id) = 1;
}

template <typename T>
SharedDataStream<T>::Reader::~Reader() {
    BufferLayout& layout = *m_bufferLayout;
    // Catch up with the writer so this reader holds nobody back meanwhile
    // (a reader closed before the writer has nothing to catch up with).
    if (layout.writeStartCursor().load() <= m_readerCloseIndex->load()) seek(0, Reference::BEFORE_WRITER);
    closeHandle();
    std::lock_guard<Mutex> lock(layout.readerEnableMutex());
    layout.readerEnabled(m_id) = 0;
    layout.updateOldestUnconsumedCursor();
}

template <typename T>
ssize_t SharedDataStream<T>::Reader::read(void* buf, size_t nWords, std::chrono::milliseconds timeout) {
    if (!buf) {
        logFailure("readFailed", "nullBuffer");
        return INVALID;
    }
    uint8_t* destination = static_cast<uint8_t*>(buf);
    const size_t wordSize = getWordSize();
    return read(
        [&destination, wordSize](const void* words, size_t count) {
            std::memcpy(destination, words, count * wordSize);
            destination += count * wordSize;
            return true;
        },
        nWords, timeout);
}

template <typename T>
ssize_t SharedDataStream<T>::Reader::read(const Consumer& consumer, size_t nWords, std::chrono::milliseconds timeout) {
    if (!consumer) {
        logFailure("readFailed", "nullFunction");
        return INVALID;
    }
    if (nWords == 0) {
        logger::ocsdkError(logger::LogEntry("SdsReader", "readFailed").d("reason", "invalidNumWords").d("numWords", nWords));
        return INVALID;
    }
    BufferLayout& layout = *m_bufferLayout;
    const uint64_t cursor = m_readerCursor->load();
    const uint64_t closeIndex = m_readerCloseIndex->load();
    if (cursor >= closeIndex) return CLOSED;
    if (overrun(cursor, layout.writeEndCursor().load())) return OVERRUN;

    // Data already published needs no lock; a blocking reader checks again
    // under the lock before it waits, so no publication can slip between
    // its look and its wait.
    uint64_t available = tell(Reference::BEFORE_WRITER);
    if (available == 0) {
        if (layout.writeEndCursor().load() != 0 && !layout.writerEnabled().load()) return CLOSED;
        if (m_policy == ReaderPolicy::NONBLOCKING) return WOULDBLOCK;
        // The writer moves its cursor, or marks the stream closed, before
        // it notifies: a waiting reader takes no lock, so that readers woken
        // at once do not queue on one mutex with the writer behind them.
        const bool ready = BufferLayout::waitUnlocked(layout.dataAvailableConditionVariable(), timeout, [&] {
            return layout.writerClosed().load() || tell(Reference::BEFORE_WRITER) != 0;
        });
        if (!ready) return TIMEDOUT;
        available = tell(Reference::BEFORE_WRITER);
        if (available == 0) return CLOSED;
    }

    const uint64_t count = std::min<uint64_t>({available, nWords, closeIndex - cursor});
    const uint64_t slot = cursor % layout.getDataSize();
    const uint64_t first = std::min<uint64_t>(count, layout.getDataSize() - slot);
    if (!consumer(layout.getData(cursor), first)) return INVALID;
    if (count > first && !consumer(layout.getData(0), count - first)) return INVALID;

    // A writer that overtook the words while they were copied spoiled them.
    // (Judged before the cursor moves on: from then on the other policies
    // may rightly write over these words.)
    const bool spoiled = overrun(cursor, layout.writeEndCursor().load());
    m_readerCursor->fetch_add(count);
    layout.updateOldestUnconsumedCursor();
    return spoiled ? OVERRUN : static_cast<ssize_t>(count);
}

template <typename T>
bool SharedDataStream<T>::Reader::position(uint64_t offset, Reference reference, const char* event,
                                           uint64_t* target) const {
    const uint64_t cursor = m_readerCursor->load();
    switch (reference) {
        case Reference::AFTER_READER:
            *target = cursor + offset;
            return true;
        case Reference::BEFORE_READER:
            if (offset > cursor) {
                logger::ocsdkError(logger::LogEntry("SdsReader", event)
                                       .d("reason", "seekBeforeStreamStart")
                                       .d("reference", "BEFORE_READER")
                                       .d("seekOffset", offset)
                                       .d("readerCursor", cursor));
                return false;
            }
            *target = cursor - offset;
            return true;
        case Reference::BEFORE_WRITER: {
            const uint64_t writeStart = m_bufferLayout->writeStartCursor().load();
            if (offset > writeStart) {
                logger::ocsdkError(logger::LogEntry("SdsReader", event)
                                       .d("reason", "seekBeforeStreamStart")
                                       .d("reference", "BEFORE_WRITER")
                                       .d("seekOffset", offset)
                                       .d("writeStartCursor", writeStart));
                return false;
            }
            *target = writeStart - offset;
            return true;
        }
        case Reference::ABSOLUTE:
            *target = offset;
            return true;
    }
    logger::ocsdkError(logger::LogEntry("SdsReader", event)
                           .d("reason", "invalidReference")
                           .d("reference", static_cast<int>(reference)));
    return false;
}

template <typename T>
bool SharedDataStream<T>::Reader::seek(uint64_t offset, Reference reference) {
    BufferLayout& layout = *m_bufferLayout;
    uint64_t target = 0;
    if (!position(offset, reference, "seekFailed", &target)) return false;
    const uint64_t closeIndex = m_readerCloseIndex->load();
    if (target > closeIndex) {
        logger::ocsdkError(logger::LogEntry("SdsReader", "seekFailed")
                               .d("reason", "seekBeyondCloseIndex")
                               .d("position", target)
                               .d("readerCloseIndex", closeIndex));
        return false;
    }
    const bool backward = target < m_readerCursor->load();
    std::unique_lock<Mutex> lock(layout.backwardSeekMutex(), std::defer_lock);
    if (backward) lock.lock();
    const uint64_t writeEnd = layout.writeEndCursor().load();
    if (target <= writeEnd && writeEnd - target > layout.getDataSize()) {
        logger::ocsdkError(logger::LogEntry("SdsReader", "seekFailed")
                               .d("reason", "seekOverwrittenData")
                               .d("position", target)
                               .d("writeEndCursor", writeEnd));
        return false;
    }
    *m_readerCursor = target;
    if (backward) {
        layout.oldestUnconsumedCursor() = 0;
        layout.updateOldestUnconsumedCursorLocked();
    } else {
        layout.updateOldestUnconsumedCursor();
    }
    return true;
}

template <typename T>
uint64_t SharedDataStream<T>::Reader::tell(Reference reference) const {
    switch (reference) {
        case Reference::AFTER_READER:
        case Reference::BEFORE_READER:
            return 0;
        case Reference::ABSOLUTE:
            return m_readerCursor->load();
        case Reference::BEFORE_WRITER: {
            const uint64_t writeStart = m_bufferLayout->writeStartCursor().load();
            const uint64_t cursor = m_readerCursor->load();
            return writeStart > cursor ? writeStart - cursor : 0;
        }
    }
    logFailure("tellFailed", "invalidReference");
    return INVALID_OFFSET;
}

template <typename T>
bool SharedDataStream<T>::Reader::close(uint64_t offset, Reference reference) {
    uint64_t target = 0;
    if (!position(offset, reference, "closeFailed", &target)) return false;
    *m_readerCloseIndex = target;
    return true;
}

template <typename T>
void SharedDataStream<T>::Reader::closeHandle() {
    if (!m_handle) return;
    m_bufferLayout->removeNotificationHandle(m_handle);
    m_handle.reset();
}

template <typename T>
void SharedDataStream<T>::Reader::setNotificationHandle(std::shared_ptr<NotificationHandle> handle) {
    closeHandle();
    m_handle = std::move(handle);
    m_bufferLayout->addNotificationHandle(m_handle);
}

}  // namespace sds
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
