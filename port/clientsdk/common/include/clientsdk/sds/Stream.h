/* The shared data stream's own operations: sizing, creation, attaching,
 * and handing out the writer and the readers. Included by
 * SharedDataStream.h. */
#ifndef CLIENTSDK_SDS_STREAM_H
#define CLIENTSDK_SDS_STREAM_H

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace sds {

template <typename T>
size_t SharedDataStream<T>::calculateBufferSize(size_t numWords, size_t wordSize, size_t maxReaders) {
    using logger::LogEntry;
    if (numWords == 0) {
        logger::ocsdkError(LogEntry("SharedDataStream", "calculateBufferSizeFailed").d("reason", "numWordsZero"));
        return 0;
    }
    if (wordSize == 0) {
        logger::ocsdkError(LogEntry("SharedDataStream", "calculateBufferSizeFailed").d("reason", "wordSizeZero"));
        return 0;
    }
    // Sizes beyond 32 bits describe no stream; they would only overflow.
    if (numWords > UINT32_MAX || wordSize > UINT32_MAX || maxReaders > UINT32_MAX) {
        logger::ocsdkError(LogEntry("SharedDataStream", "calculateBufferSizeFailed")
                               .d("reason", "sizeTooLarge")
                               .d("numWords", numWords)
                               .d("wordSize", wordSize)
                               .d("maxReaders", maxReaders));
        return 0;
    }
    return static_cast<size_t>(BufferLayout::calculateDataOffset(wordSize, maxReaders) +
                               uint64_t{numWords} * wordSize);
}

template <typename T>
std::unique_ptr<SharedDataStream<T>> SharedDataStream<T>::create(std::shared_ptr<Buffer> buffer, size_t wordSize,
                                                                 size_t maxReaders, size_t maxEphemeralReaders) {
    using logger::LogEntry;
    const size_t expectedSize = calculateBufferSize(1, wordSize, maxReaders);
    if (expectedSize == 0) return nullptr;
    if (!buffer || !buffer->data()) {
        logger::ocsdkError(LogEntry("SharedDataStream", "createFailed").d("reason", "nullBuffer"));
        return nullptr;
    }
    if (buffer->size() < expectedSize) {
        logger::ocsdkError(LogEntry("SharedDataStream", "createFailed")
                               .d("reason", "bufferSizeTooSmall")
                               .d("bufferSize", buffer->size())
                               .d("expectedSize", expectedSize));
        return nullptr;
    }
    if (maxEphemeralReaders > maxReaders) {
        logger::ocsdkError(LogEntry("SharedDataStream", "createFailed")
                               .d("reason", "maxEphemeralReaders > maxReaders")
                               .d("maxEphemeralReaders", maxEphemeralReaders)
                               .d("maxReaders", maxReaders));
        return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(buffer->data()) % layoutDetail::BLOCK_ALIGNMENT != 0) {
        logger::ocsdkError(LogEntry("SharedDataStream", "createFailed")
                               .d("reason", "bufferMisaligned")
                               .d("alignment", layoutDetail::BLOCK_ALIGNMENT));
        return nullptr;
    }
    auto layout = std::make_shared<BufferLayout>(std::move(buffer));
    if (!layout->init(wordSize, maxReaders, maxEphemeralReaders)) return nullptr;
    return std::unique_ptr<SharedDataStream>(new SharedDataStream(std::move(layout)));
}

template <typename T>
std::unique_ptr<SharedDataStream<T>> SharedDataStream<T>::open(std::shared_ptr<Buffer> buffer) {
    if (!buffer) {
        logger::ocsdkError(logger::LogEntry("SharedDataStream", "openFailed").d("reason", "nullBuffer"));
        return nullptr;
    }
    auto layout = std::make_shared<BufferLayout>(std::move(buffer));
    if (!layout->attach()) return nullptr;
    return std::unique_ptr<SharedDataStream>(new SharedDataStream(std::move(layout)));
}

template <typename T>
std::unique_ptr<typename SharedDataStream<T>::Writer> SharedDataStream<T>::createWriter(WriterPolicy policy,
                                                                                        bool forceReplacement) {
    std::lock_guard<Mutex> lock(m_bufferLayout->writerEnableMutex());
    if (m_bufferLayout->writerEnabled().load() && !forceReplacement) {
        logger::ocsdkError(logger::LogEntry("SharedDataStream", "createWriterFailed")
                               .d("reason", "existingWriterAttached")
                               .d("forceReplacement", "false"));
        return nullptr;
    }
    return std::unique_ptr<Writer>(new Writer(policy, m_bufferLayout));
}

template <typename T>
std::unique_ptr<typename SharedDataStream<T>::Reader> SharedDataStream<T>::createReader(ReaderPolicy policy,
                                                                                        bool startWithNewData) {
    std::unique_lock<Mutex> lock(m_bufferLayout->readerEnableMutex());
    for (size_t id = 0; id < m_bufferLayout->getMaxEphemeralReaders(); ++id) {
        if (!m_bufferLayout->isReaderEnabled(id)) {
            return createReaderLocked(id, policy, startWithNewData, false, &lock);
        }
    }
    logger::ocsdkError(logger::LogEntry("SharedDataStream", "createReaderFailed").d("reason", "noAvailableReaders"));
    return nullptr;
}

template <typename T>
std::unique_ptr<typename SharedDataStream<T>::Reader> SharedDataStream<T>::createReader(size_t id,
                                                                                        ReaderPolicy policy,
                                                                                        bool startWithNewData,
                                                                                        bool forceReplacement) {
    std::unique_lock<Mutex> lock(m_bufferLayout->readerEnableMutex());
    return createReaderLocked(id, policy, startWithNewData, forceReplacement, &lock);
}

template <typename T>
std::unique_ptr<typename SharedDataStream<T>::Reader> SharedDataStream<T>::createReaderLocked(
    size_t id, ReaderPolicy policy, bool startWithNewData, bool forceReplacement, std::unique_lock<Mutex>* lock) {
    using logger::LogEntry;
    BufferLayout& layout = *m_bufferLayout;
    if (id >= layout.getMaxReaders()) {
        logger::ocsdkError(LogEntry("SharedDataStream", "createReaderLockedFailed")
                               .d("reason", "invalidId")
                               .d("readerId", id)
                               .d("maxReaders", layout.getMaxReaders()));
        lock->unlock();
        return nullptr;
    }
    if (layout.isReaderEnabled(id) && !forceReplacement) {
        logger::ocsdkError(LogEntry("SharedDataStream", "createReaderLockedFailed")
                               .d("reason", "readerAlreadyAttached")
                               .d("readerId", id)
                               .d("forceReplacement", "false"));
        lock->unlock();
        return nullptr;
    }
    std::unique_ptr<Reader> reader(new Reader(policy, m_bufferLayout, id));
    lock->unlock();
    if (startWithNewData) {
        layout.updateOldestUnconsumedCursor();
        return reader;
    }

    // Start at the oldest data still intact; a writer racing ahead may spoil
    // an attempt.
    constexpr int kAttempts = 3;
    const uint64_t dataSize = layout.getDataSize();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const uint64_t writeStart = layout.writeStartCursor().load();
        if (writeStart < dataSize) {
            if (reader->seek(0, Reference::ABSOLUTE)) return reader;
            continue;
        }
        const uint64_t writeEnd = layout.writeEndCursor().load();
        if (writeEnd < writeStart) {
            logger::ocsdkError(LogEntry("SharedDataStream", "createReaderLockedError")
                                   .d("reason", "writeCursorBeyondEndCursor?")
                                   .d("readerId", id));
            continue;
        }
        if (writeEnd - writeStart > dataSize) {
            logger::ocsdkWarn(LogEntry("SharedDataStream", "createReaderLockedWarning")
                                  .d("reason", "detectedWriterOverflow")
                                  .d("readerId", id));
            continue;
        }
        if (reader->seek(dataSize - (writeEnd - writeStart), Reference::BEFORE_WRITER)) return reader;
    }
    logger::ocsdkError(
        LogEntry("SharedDataStream", "createReaderLockedFailed").d("reason", "seekRetriesExhausted").d("readerId", id));
    return nullptr;
}

template <typename T>
size_t SharedDataStream<T>::getWordSize() const {
    return m_bufferLayout->getWordSize();
}

template <typename T>
size_t SharedDataStream<T>::getDataSize() const {
    return static_cast<size_t>(m_bufferLayout->getDataSize());
}

template <typename T>
size_t SharedDataStream<T>::getMaxReaders() const {
    return m_bufferLayout->getMaxReaders();
}

template <typename T>
size_t SharedDataStream<T>::getMaxEphemeralReaders() const {
    return m_bufferLayout->getMaxEphemeralReaders();
}

}  // namespace sds
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK

#endif
