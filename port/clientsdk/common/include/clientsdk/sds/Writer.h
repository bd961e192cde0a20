/* The shared data stream's one writer. Included by SharedDataStream.h. */
#ifndef CLIENTSDK_SDS_WRITER_H
#define CLIENTSDK_SDS_WRITER_H

#include <algorithm>

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace sds {

template <typename T>
class SharedDataStream<T>::Writer {
public:
    // Results of `write` besides the number of words accepted.
    static constexpr ssize_t CLOSED = 0;
    static constexpr ssize_t WOULDBLOCK = -1;
    static constexpr ssize_t INVALID = -2;
    static constexpr ssize_t TIMEDOUT = -3;

    ~Writer() { close(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Appends up to `nWords` words of `buf` as the policy allows.
    ssize_t write(const void* buf, size_t nWords, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // Disables the writer; readers read what is left, then get CLOSED.
    void close();
    size_t getWordSize() const { return m_bufferLayout->getWordSize(); }
    // The stream's write start cursor: the position the next word goes to
    // (whichever writer wrote the words before it).
    uint64_t tell() const { return m_bufferLayout->writeStartCursor().load(); }

private:
    friend class SharedDataStream;
    // With the writer-enable mutex held.
    Writer(WriterPolicy policy, std::shared_ptr<BufferLayout> layout);

    // Room for a write that starts at `writeStart`, with the backward-seek
    // lock held: waits for a free word; false when the time ran out.
    bool waitForSpace(std::unique_lock<Mutex>& lock, uint64_t writeStart, std::chrono::milliseconds timeout);
    // Copies `nWords` words of `source` into the ring from `position` on.
    void copyIn(uint64_t position, const uint8_t* source, uint64_t nWords);
    void logFailure(const char* reason) const {
        logger::ocsdkError(logger::LogEntry("SdsWriter", "writeFailed").d("reason", reason));
    }

    WriterPolicy m_policy;
    std::shared_ptr<BufferLayout> m_bufferLayout;
    bool m_closed = false;
};

template <typename T>
SharedDataStream<T>::Writer::Writer(WriterPolicy policy, std::shared_ptr<BufferLayout> layout)
        : m_policy(policy), m_bufferLayout(std::move(layout)) {
    m_bufferLayout->writerEnabled() = 1;
    m_bufferLayout->writeEndCursor() = m_bufferLayout->writeStartCursor().load();
}

template <typename T>
ssize_t SharedDataStream<T>::Writer::write(const void* buf, size_t nWords, std::chrono::milliseconds timeout) {
    if (!buf) {
        logFailure("nullBuffer");
        return INVALID;
    }
    if (nWords == 0) {
        logFailure("zeroNumWords");
        return INVALID;
    }
    BufferLayout& layout = *m_bufferLayout;
    if (!layout.writerEnabled().load()) {
        logFailure("writerDisabled");
        return CLOSED;
    }
    const uint64_t dataSize = layout.getDataSize();
    const uint64_t writeStart = layout.writeStartCursor().load();
    uint64_t count = nWords;
    uint64_t writeEnd = writeStart + count;

    std::unique_lock<Mutex> backwardSeekLock(layout.backwardSeekMutex(), std::defer_lock);
    switch (m_policy) {
        case WriterPolicy::OVERWRITING:
            if (count > dataSize) {
                count = dataSize;
                writeEnd = writeStart + dataSize;
            }
            break;
        case WriterPolicy::ALL_OR_NOTHING: {
            backwardSeekLock.lock();
            const uint64_t oldest = layout.oldestUnconsumedCursor().load();
            if (writeEnd >= oldest && writeEnd - oldest > dataSize) return WOULDBLOCK;
            break;
        }
        case WriterPolicy::BLOCKING: {
            backwardSeekLock.lock();
            if (!waitForSpace(backwardSeekLock, writeStart, timeout)) return TIMEDOUT;
            const uint64_t oldest = layout.oldestUnconsumedCursor().load();
            const uint64_t freeSpace = writeStart >= oldest ? dataSize - (writeStart - oldest) : dataSize;
            if (freeSpace < count) {
                count = freeSpace;
                writeEnd = writeStart + freeSpace;
            }
            break;
        }
    }
    layout.writeEndCursor() = writeEnd;
    if (backwardSeekLock.owns_lock()) backwardSeekLock.unlock();

    const uint8_t* source = static_cast<const uint8_t*>(buf);
    if (count > dataSize) {
        // Only ALL_OR_NOTHING gets here, when every reader has seeked past
        // the writer: the last dataSize words are the ones that survive.
        copyIn(writeEnd - dataSize, source + (count - dataSize) * layout.getWordSize(), dataSize);
    } else {
        copyIn(writeStart, source, count);
    }

    if (m_policy == WriterPolicy::OVERWRITING) {
        layout.writeStartCursor() = writeEnd;
    } else {
        std::lock_guard<Mutex> lock(layout.dataAvailableMutex());
        layout.writeStartCursor() = writeEnd;
    }
    layout.dataAvailableConditionVariable().notify_all();
    layout.notifyReaders();
    return static_cast<ssize_t>(count);
}

template <typename T>
bool SharedDataStream<T>::Writer::waitForSpace(std::unique_lock<Mutex>& lock, uint64_t writeStart,
                                               std::chrono::milliseconds timeout) {
    BufferLayout& layout = *m_bufferLayout;
    const uint64_t dataSize = layout.getDataSize();
    return BufferLayout::waitFor(layout.spaceAvailableConditionVariable(), lock, timeout, [&] {
        const uint64_t oldest = layout.oldestUnconsumedCursor().load();
        return writeStart < oldest || writeStart - oldest < dataSize;
    });
}

template <typename T>
void SharedDataStream<T>::Writer::copyIn(uint64_t position, const uint8_t* source, uint64_t nWords) {
    BufferLayout& layout = *m_bufferLayout;
    const size_t wordSize = layout.getWordSize();
    const uint64_t slot = position % layout.getDataSize();
    const uint64_t first = std::min<uint64_t>(nWords, layout.getDataSize() - slot);
    std::memcpy(layout.getData(position), source, first * wordSize);
    if (nWords > first) std::memcpy(layout.getData(0), source + first * wordSize, (nWords - first) * wordSize);
}

template <typename T>
void SharedDataStream<T>::Writer::close() {
    BufferLayout& layout = *m_bufferLayout;
    std::lock_guard<Mutex> lock(layout.writerEnableMutex());
    if (m_closed) return;
    if (layout.writerEnabled().load()) {
        layout.writerEnabled() = 0;
        std::lock_guard<Mutex> dataLock(layout.dataAvailableMutex());
        layout.writerClosed() = 1;
        layout.dataAvailableConditionVariable().notify_all();
    }
    m_closed = true;
}

}  // namespace sds
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
